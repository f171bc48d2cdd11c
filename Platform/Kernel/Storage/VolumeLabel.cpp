/*
 * Reads what a medium says about its volume through the caller's VolumeReader. It first reads the
 * 512-byte boot sector and, if ParseFat accepts its BIOS parameter block, RootLabel looks for a
 * volume-id entry in the root directory's first 16 KiB; the boot sector's extended label is the
 * fallback. When FAT is not there, it reads the ISO 9660 descriptor block and takes the primary
 * descriptor's volume identifier. A read failure ends the search and is returned as it came.
 */
#include "Platform/Kernel/Storage/VolumeLabel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "Base/FatBootRecord.h"
#include "Base/Iso9660Records.h"

namespace Nt::Host {
namespace {

namespace FatBoot = Qvt::FatBoot;
namespace Iso9660 = Qvt::Iso9660;

constexpr uint32_t kBootSectorSize = 512;
constexpr uint64_t kIsoDescriptorOffset = Iso9660::kFirstDescriptorBlock * Iso9660::kBlockBytes;
constexpr uint32_t kIsoDescriptorSize = Iso9660::kBlockBytes;
constexpr uint32_t kDirectoryEntrySize = 32;
constexpr uint8_t kAttributeVolumeId = 0x08;
constexpr uint8_t kAttributeLongName = 0x0F;
constexpr uint8_t kEntryFree = 0xE5;
// The root-directory bytes searched for the label entry (it comes first on
// every volume a formatter writes).
constexpr uint32_t kRootSearchBytes = 16 * 1024;

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

std::string Trimmed(const uint8_t* bytes, size_t length)
{
    std::string text(reinterpret_cast<const char*>(bytes), length);
    // Strips trailing spaces and NULs together; a field of only spaces or NULs gives an empty
    // string.
    const size_t end = text.find_last_not_of(std::string_view(" \0", 2));
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// The BIOS parameter block's fields that locate the root directory.
struct SFatLayout {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint32_t rootEntries = 0;
    uint32_t sectorsPerFat = 0;
    uint32_t rootCluster = 0;
    bool fat32 = false;
};

bool PowerOfTwo(uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

bool ParseFat(const uint8_t* boot, SFatLayout& layout)
{
    // Needs both the boot signature and a jump opcode of 0xEB or 0xE9 before any field is trusted.
    if (std::memcmp(boot + FatBoot::kSignature, FatBoot::kSignatureBytes, sizeof FatBoot::kSignatureBytes) != 0 ||
        (boot[FatBoot::kJump] != 0xEB && boot[FatBoot::kJump] != 0xE9))
        return false;
    layout.bytesPerSector = Le16(boot + FatBoot::kBytesPerSector);
    layout.sectorsPerCluster = boot[FatBoot::kSectorsPerCluster];
    layout.reservedSectors = Le16(boot + FatBoot::kReservedSectors);
    layout.fatCount = boot[FatBoot::kFatCount];
    layout.rootEntries = Le16(boot + FatBoot::kRootEntries);
    const uint32_t fat16Size = Le16(boot + FatBoot::kFatSectors16);
    // FAT32 is taken to be present when both the root entry count and the 16-bit FAT size are
    // zero; FAT32 keeps its FAT size and its root cluster in 32-bit fields instead.
    layout.fat32 = layout.rootEntries == 0 && fat16Size == 0;
    layout.sectorsPerFat = layout.fat32 ? Le32(boot + FatBoot::kFatSectors32) : fat16Size;
    layout.rootCluster = layout.fat32 ? Le32(boot + FatBoot::kRootCluster32) : 0;
    // Range checks keep the sector size a power of two between 512 and 4096. They keep the cluster
    // size, reserved sectors, FAT count and FAT size nonzero, and a FAT32 root cluster at 2 or
    // above, so RootLabel's `rootCluster - 2` cannot go below zero.
    return layout.bytesPerSector >= 512 && layout.bytesPerSector <= 4096 && PowerOfTwo(layout.bytesPerSector) &&
           PowerOfTwo(layout.sectorsPerCluster) && layout.reservedSectors != 0 && layout.fatCount != 0 &&
           layout.sectorsPerFat != 0 && (!layout.fat32 || layout.rootCluster >= 2);
}

// The label entry of the root directory, if there is one in its first bytes.
NTSTATUS RootLabel(const VolumeReader& read, uint64_t mediumBytes, const SFatLayout& layout, bool& found,
                   std::string& label)
{
    found = false;
    // Worked example: 1 reserved sector and 2 FATs of 9 sectors at 512 bytes give (1 + 18) * 512 =
    // 9728. A FAT12/16 root directory starts there. On FAT32 the data area starts there, and
    // cluster 2 is its first cluster.
    const uint64_t fatArea = static_cast<uint64_t>(layout.reservedSectors + layout.fatCount * layout.sectorsPerFat) *
                             layout.bytesPerSector;
    uint64_t offset = fatArea;
    uint64_t length = static_cast<uint64_t>(layout.rootEntries) * kDirectoryEntrySize;
    if (layout.fat32) {
        offset = fatArea + static_cast<uint64_t>(layout.rootCluster - 2) * layout.sectorsPerCluster *
                               layout.bytesPerSector;
        length = static_cast<uint64_t>(layout.sectorsPerCluster) * layout.bytesPerSector;
    }
    // Caps the search at kRootSearchBytes, whatever the directory's declared size.
    length = std::min<uint64_t>(length, kRootSearchBytes);
    // A root that lies past the medium's end is not an error: found stays false, so the boot
    // sector's label is used.
    if (offset >= mediumBytes)
        return STATUS_SUCCESS;
    length = std::min<uint64_t>(length, mediumBytes - offset);
    std::vector<uint8_t> root(length);
    if (const NTSTATUS status = read(offset, root); !NT_SUCCESS(status))
        return status;
    for (size_t at = 0; at + kDirectoryEntrySize <= root.size(); at += kDirectoryEntrySize) {
        const uint8_t* entry = root.data() + at;
        if (entry[0] == 0)
            break; // the end of the directory
        // The long-name attribute 0x0F contains the volume-id bit, so long-name entries are
        // excluded explicitly before the bit is tested.
        if (entry[0] == kEntryFree || entry[11] == kAttributeLongName || !(entry[11] & kAttributeVolumeId))
            continue;
        found = true;
        // The label is the entry's 11-byte name field.
        label = Trimmed(entry, 11);
        return STATUS_SUCCESS;
    }
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS ReadVolumeInformation(const VolumeReader& read, uint64_t mediumBytes, SVolumeInformation& information)
{
    // Cleared first, so a failure or an unrecognized volume leaves no stale label, file system or
    // serial.
    information = {};
    if (mediumBytes >= kBootSectorSize) {
        std::array<uint8_t, kBootSectorSize> boot{};
        if (const NTSTATUS status = read(0, boot); !NT_SUCCESS(status))
            return status;
        SFatLayout layout;
        if (ParseFat(boot.data(), layout)) {
            bool found = false;
            if (const NTSTATUS status = RootLabel(read, mediumBytes, layout, found, information.label);
                !NT_SUCCESS(status))
                return status;
            // The extended boot record sits at a different offset on FAT32 than on FAT12/16, so
            // the label, signature and serial are read relative to it.
            const size_t extended = layout.fat32 ? FatBoot::kExtended32 : FatBoot::kExtended16;
            if (!found)
                information.label = Trimmed(boot.data() + extended + FatBoot::kExtLabel, FatBoot::kLabelBytes);
            // What formatters write when the volume has no name.
            if (information.label == "NO NAME")
                information.label.clear();
            information.fileSystem = layout.fat32 ? "FAT32" : "FAT";
            // The extended boot signature says the serial number is there.
            if (boot[extended + FatBoot::kExtSignature] == FatBoot::kExtSignature29)
                information.serial = Le32(boot.data() + extended + FatBoot::kExtSerial);
            return STATUS_SUCCESS;
        }
    }
    // The ISO path needs the whole descriptor block inside the medium. A FAT-looking boot sector
    // that fails ParseFat still falls through to here.
    if (mediumBytes >= kIsoDescriptorOffset + kIsoDescriptorSize) {
        std::vector<uint8_t> descriptor(kIsoDescriptorSize);
        if (const NTSTATUS status = read(kIsoDescriptorOffset, descriptor); !NT_SUCCESS(status))
            return status;
        namespace Field = Iso9660::Descriptor;
        // Only the first descriptor block is examined; its type must be primary and its standard
        // identifier must match. The serial stays 0 for CDFS.
        if (descriptor[Field::kType] == Iso9660::kPrimary &&
            std::memcmp(descriptor.data() + Field::kStandardIdentifier, Iso9660::kStandardIdentifier,
                        Iso9660::kStandardIdentifierBytes) == 0) {
            information.label = Trimmed(descriptor.data() + Field::kVolumeIdentifier, Field::kVolumeIdentifierBytes);
            information.fileSystem = "CDFS";
            return STATUS_SUCCESS;
        }
    }
    return STATUS_UNRECOGNIZED_VOLUME;
}

} // namespace Nt::Host
