/*
 * Reads a FAT boot sector into an SFatGeometry and keeps it only if every derived position stays
 * within the volume. LooksLikeFat is a cheap test that separates "not FAT" (ENODEV) from "FAT but
 * inconsistent" (EIO). ParseBootSector then loads the raw fields, derives where the root and data
 * areas start, counts the data clusters and picks the FAT type from that count alone. FAT32 gets
 * further checks on its root cluster and active-FAT flags. Both layouts may carry an extended
 * block holding the serial and the dirty-flag byte.
 */
#include "Platform/FileSystem/Fat/FatBootSector.h"

#include <cerrno>

#include "Base/LittleEndian.h"

namespace Qvt::Fs::Fat {
namespace {

bool IsPowerOfTwo(uint32_t v)
{
    // Subtracting one clears the lowest set bit, so the AND is zero only when at most one bit was
    // set: 8 & 7 is 0, but 12 & 11 is 8.
    return v != 0 && (v & (v - 1)) == 0;
}

// The fields that tell a FAT boot sector from anything else.
bool LooksLikeFat(const uint8_t* boot)
{
    const uint32_t bps = LoadLE16(boot + FatBoot::kBytesPerSector);
    const uint32_t spc = boot[FatBoot::kSectorsPerCluster];
    const uint8_t media = boot[FatBoot::kMedia];
    // A failure here makes the caller return ENODEV, not EIO. A sectors-per-cluster byte of 0
    // already fails IsPowerOfTwo.
    return (boot[0] == 0xEB || boot[0] == 0xE9) && bps >= 512 && bps <= 4096 && IsPowerOfTwo(bps) &&
           IsPowerOfTwo(spc) && LoadLE16(boot + FatBoot::kReservedSectors) != 0 && boot[FatBoot::kFatCount] != 0 &&
           (media == 0xF0 || media >= 0xF8);
}

} // namespace

int ParseBootSector(const uint8_t* boot, size_t size, uint64_t volumeBytes, SFatGeometry& g)
{
    // The 512-byte minimum is checked before any field is read.
    if (size < 512 || !LooksLikeFat(boot)) {
        return ENODEV;
    }
    // Resetting here lets the fields set only on some paths (rootCluster, fsInfoSector, serial,
    // dirtyOffset, mirrored, activeFat) start from their defaults.
    g = SFatGeometry{};
    g.bytesPerSector = LoadLE16(boot + FatBoot::kBytesPerSector);
    g.sectorsPerCluster = boot[FatBoot::kSectorsPerCluster];
    g.clusterBytes = g.bytesPerSector * g.sectorsPerCluster;
    g.reservedSectors = LoadLE16(boot + FatBoot::kReservedSectors);
    g.fatCount = boot[FatBoot::kFatCount];
    g.media = boot[FatBoot::kMedia];
    g.rootEntries = LoadLE16(boot + FatBoot::kRootEntries);
    const uint32_t total16 = LoadLE16(boot + FatBoot::kTotalSectors16);
    // A nonzero 16-bit total is used; 0 sends the reader to the 32-bit field.
    g.totalSectors = total16 != 0 ? total16 : LoadLE32(boot + FatBoot::kTotalSectors32);
    const uint32_t fat16 = LoadLE16(boot + FatBoot::kFatSectors16);
    g.fatSectors = fat16 != 0 ? fat16 : LoadLE32(boot + FatBoot::kFatSectors32);
    // volumeBytes / bytesPerSector caps totalSectors, so no derived sector lies past the device.
    // For example, a 1 MiB volume with 512-byte sectors allows at most 2048 sectors.
    if (g.clusterBytes > 65536 || g.fatCount > 16 || g.fatSectors == 0 || g.totalSectors == 0 ||
        g.totalSectors > volumeBytes / g.bytesPerSector) {
        return EIO;
    }

    // Each root slot takes 32 bytes, rounded up to whole sectors. With 512-byte sectors, 512
    // entries take 16384 bytes, or 32 sectors; 100 entries take 3200 bytes, which rounds up to 7
    // sectors.
    g.rootSectors = uint32_t((uint64_t(g.rootEntries) * 32 + g.bytesPerSector - 1) / g.bytesPerSector);
    g.rootSector = g.reservedSectors + uint64_t(g.fatCount) * g.fatSectors;
    g.dataSector = g.rootSector + g.rootSectors;
    // This check also keeps the subtraction below from going negative.
    if (g.dataSector >= g.totalSectors) {
        return EIO;
    }
    // A partial cluster at the end is dropped: 20003 data sectors with 8 per cluster give 2500
    // clusters.
    const uint64_t clusters = (g.totalSectors - g.dataSector) / g.sectorsPerCluster;
    if (clusters == 0 || clusters > FatBoot::kFat32MaxClusters) {
        return EIO;
    }
    g.clusterCount = uint32_t(clusters);
    g.type = clusters <= FatBoot::kFat12MaxClusters   ? EFatType::Fat12
             : clusters <= FatBoot::kFat16MaxClusters ? EFatType::Fat16
                                                      : EFatType::Fat32;

    // Every cluster number, and the two reserved entries, must have an entry.
    const uint32_t bits = g.type == EFatType::Fat12 ? 12 : g.type == EFatType::Fat16 ? 16 : 32;
    // This is the FAT's capacity in entries. One 9-sector FAT of 512-byte sectors under FAT12
    // holds 9 × 512 × 8 / 12 = 3072 entries, which fits at most 3070 clusters.
    if (uint64_t(g.fatSectors) * g.bytesPerSector * 8 / bits < uint64_t(g.clusterCount) + 2) {
        return EIO;
    }

    // The extended block sits at a different offset in the FAT12/16 layout than in the FAT32 one.
    size_t extended = FatBoot::kExtended16;
    if (g.type == EFatType::Fat32) {
        extended = FatBoot::kExtended32;
        // FAT32 requires an empty fixed root, a zero 16-bit FAT size and version 0.
        if (g.rootEntries != 0 || fat16 != 0 || LoadLE16(boot + FatBoot::kVersion32) != 0) {
            return EIO;
        }
        g.rootCluster = LoadLE32(boot + FatBoot::kRootCluster32);
        if (!g.IsDataCluster(g.rootCluster)) {
            return EIO;
        }
        const uint16_t flags = LoadLE16(boot + FatBoot::kExtFlags32);
        // When bit 7 is set, only the FAT named by the low four bits is used, and that index must
        // be below fatCount.
        if ((flags & 0x80) != 0) {
            g.mirrored = false;
            g.activeFat = flags & 0x0F;
            if (g.activeFat >= g.fatCount) {
                return EIO;
            }
        }
        const uint32_t fsInfo = LoadLE16(boot + FatBoot::kFsInfo32);
        // An FSInfo sector outside the reserved area is ignored (left 0) rather than rejected.
        g.fsInfoSector = fsInfo != 0 && fsInfo < g.reservedSectors ? fsInfo : 0;
    } else if (g.rootEntries == 0) {
        return EIO;
    }
    const uint8_t signature = boot[extended + FatBoot::kExtSignature];
    // Only these two signatures make the serial and dirty byte valid. Otherwise dirtyOffset stays
    // 0.
    if (signature == FatBoot::kExtSignature28 || signature == FatBoot::kExtSignature29) {
        g.serial = LoadLE32(boot + extended + FatBoot::kExtSerial);
        g.dirtyOffset = extended + FatBoot::kExtFlags;
    }
    return 0;
}

} // namespace Qvt::Fs::Fat
