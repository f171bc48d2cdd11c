// What the device tree decides without widgets: each node's caption and
// picture, which drives of the ASPI scan join the other drives, how a
// unit's image path is read from the driver's answer, and what a drive's
// volume says (from the volume records a host would publish).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/Text/Cp936.h"
#include "Platform/Win32/ErrorModeApi.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreeRules.h"
#include "QvtMainUI/MainImageList.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/ImageKinds.h"

namespace Qvt {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// Converts a UTF-8 literal to code page 936 bytes, the form in which unit paths and volume labels
// are stored. A failed conversion fails the test, but whatever bytes were produced are still
// returned.
std::string Cp936(const char* utf8)
{
    std::string bytes;
    EXPECT_TRUE(Text::Cp936FromUtf8(utf8, bytes).IsntError());
    return bytes;
}

// Each case fills in one DeviceNodeInfo and checks both the caption and the icon index that
// DeviceNodeText picks. The picture follows the image type, not the unit kind: disk unit M holding
// a MEM_DISK_IMAGE_TYPE image gets kImageCdroms, but with an unknown type (0) it keeps
// kImageHardDisks. A unit with no image path still shows a stale label, as in "(N:) OLD (无碟片)",
// while another drive that has a volume but no label shows just "(F:)".
TEST(DeviceTreeRules, EachNodeIsCaptionedAndPicturedByItsDriveAndImage)
{
    enum EKind { kDiskUnit, kCdUnit, kOtherDrive };
    struct SCase {
        const char* what;
        EKind kind;
        char letter;
        bool volume;
        const char* label;
        const char* imagePath;
        uint32_t imageType;
        const char* caption;
        int icon;
    };
    const SCase cases[] = {
        {"a disk unit with a labelled volume", kDiskUnit, 'K', true, "DATA", "Z:\\img\\Work.QVT", FILE_DISK_IMAGE_TYPE,
         "(K:) DATA (Work.QVT)", kImageHardDisks},
        {"an empty disk unit", kDiskUnit, 'L', false, "", "", 0, "(L:) (无碟片)", kImageHardDisks},
        {"an empty other drive", kOtherDrive, 'E', false, "", "", 0, "(E:) (无碟片)", kImageOtherDrives},
        {"a disk unit with a memory disk", kDiskUnit, 'M', true, "", "Z:\\img\\Scratch.QVT", MEM_DISK_IMAGE_TYPE,
         "(M:) (Scratch.QVT)", kImageCdroms},
        {"a disk unit whose image kind is unknown", kDiskUnit, 'M', false, "", "Z:\\img\\Gone.QVT", 0,
         "(M:) (Gone.QVT)", kImageHardDisks},
        {"a disk unit without an image keeps a stale label", kDiskUnit, 'N', true, "OLD", "", MEM_DISK_IMAGE_TYPE,
         "(N:) OLD (无碟片)", kImageHardDisks},
        {"a CD unit with a labelled disc", kCdUnit, 'O', true, "SETUP", "Z:\\iso\\Setup.ISO", FILE_CDROM_IMAGE_TYPE,
         "(O:) SETUP (Setup.ISO)", kImageCdroms},
        {"a CD unit with a disc without a label", kCdUnit, 'O', true, "", "Z:/iso/blank.iso", 0, "(O:) (blank.iso)",
         kImageCdroms},
        {"a CD unit of a memory-disk path keeps its picture", kCdUnit, 'O', true, "", "D:x.QVT", MEM_DISK_IMAGE_TYPE,
         "(O:) (x.QVT)", kImageCdroms},
        {"an empty CD unit", kCdUnit, 'P', false, "", "", 0, "(P:) (无碟片)", kImageCdroms},
        {"another drive with a labelled disc", kOtherDrive, 'E', true, "DATA", "", 0, "(E:) DATA", kImageOtherDrives},
        {"another drive with a disc without a label", kOtherDrive, 'F', true, "", "", 0, "(F:)", kImageOtherDrives},
        {"a Chinese label and file name", kDiskUnit, 'Q', true, "数据", "Z:\\镜像\\工作.QVT", FILE_DISK_IMAGE_TYPE,
         "(Q:) 数据 (工作.QVT)", kImageHardDisks},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceNodeInfo device;
        // Only the other drives are external. They take the CD device type too, since only disk
        // units get kDeviceTypeHardDisk.
        device.isExternal = c.kind == kOtherDrive;
        device.deviceType = c.kind == kDiskUnit ? kDeviceTypeHardDisk : kDeviceTypeCdrom;
        device.driveLetter = c.letter;
        device.hasVolume = c.volume;
        device.volumeLabel = c.label;
        device.imagePath = c.imagePath;
        // The image type is passed in separately because the node itself does not carry it.
        const SDeviceNodeText text = DeviceNodeText(device, c.imageType);
        EXPECT_EQ(text.caption, c.caption);
        EXPECT_EQ(text.icon, c.icon);
    }
}

// The own-unit letters include a NUL byte, so a failed query inside that list must not stop the
// later letter N from being recognised.
TEST(DeviceTreeRules, TheScanAddsCdDrivesThatAreNeitherOwnUnitsNorListed)
{
    // The driver's units reported M and N; a failed query left a 0 between.
    const std::string_view own("M\0N", 3);
    struct SCase {
        const char* what;
        uint8_t type;
        char letter;
        const char* listed;
        bool added;
    };
    const SCase cases[] = {
        {"another CD drive", 5, 'E', "", true},
        {"a disk", 0, 'E', "", false},
        {"a scanner", 6, 'E', "", false},
        {"one of the driver's own CD units", 5, 'M', "", false},
        {"the other own unit", 5, 'N', "E", false},
        {"a letter listed already", 5, 'E', "FE", false},
        {"no letter", 5, '\0', "", false},
        {"past Z", 5, '[', "", false},
        {"a lower-case letter", 5, 'e', "", false},
        {"A", 5, 'A', "", true},
        {"Z", 5, 'Z', "", true},
    };
    // Per these cases, a drive is added only if all of these hold: its type is 5, its letter is an
    // upper-case A to Z, it is not among the own letters, and it is not already listed. Both ends
    // of the range are accepted, while '[' just past Z and lower-case 'e' are not.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsOtherCdromDrive(c.type, c.letter, own, c.listed), c.added);
    }
}

// UnitImagePath reads the image-path field of the driver's reply and converts it from CP936 to
// UTF-8. A byte that cannot be decoded, or a lead byte left without its trail byte, becomes one
// replacement character.
TEST(DeviceTreeRules, AUnitsImagePathIsReadWithinItsBytesAndDecoded)
{
    struct SCase {
        const char* what;
        std::string stored;
        std::string path;
    };
    // This is exactly kImagePathSize bytes with no room for a NUL. Getting all of it back
    // unchanged shows the read stops at the end of the field rather than at a terminator.
    const std::string full(QvtDeviceInfo::kImagePathSize, 'a');
    const SCase cases[] = {
        {"none", "", ""},
        {"a Chinese path", Cp936("Z:\\镜像\\工作.QVT"), "Z:\\镜像\\工作.QVT"},
        {"all 260 bytes without a NUL", full, full},
        {"a byte the code page does not have", "Z:\\\xFF.QVT", std::string("Z:\\") + kReplacement + ".QVT"},
        {"a lead byte at the end", "Z:\\a\x81", std::string("Z:\\a") + kReplacement},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The reply is zero-filled, so every shorter stored path is followed by NUL bytes.
        QvtDeviceInfo info{};
        std::memcpy(info.bytes + QvtDeviceInfo::kImagePath, c.stored.data(), c.stored.size());
        EXPECT_EQ(UnitImagePath(info), c.path);
    }
}

// A volume counts as present whenever a medium is recorded, even when both its label and its file
// system are empty. Only a record saying there is no medium, or no record at all, makes it absent.
TEST(DeviceTreeRules, AVolumeIsPresentWithAnyLabelOrNoKnownFileSystem)
{
    using Win32::SVolumeRecord;
    struct SCase {
        const char* what;
        char letter;
        bool recorded;
        SVolumeRecord record;
        bool present;
        const char* label;
    };
    const SCase cases[] = {
        {"a labelled FAT volume", 'D', true, {true, "WORK", "FAT", 0x1234ABCD}, true, "WORK"},
        {"a disc without a label", 'E', true, {true, "", "CDFS", 0}, true, ""},
        {"a medium of no known file system", 'F', true, {true, "", "", 0}, true, ""},
        {"no medium", 'G', true, {false, "", "", 0}, false, ""},
        {"no unit at the letter", 'H', false, {}, false, ""},
        {"a Chinese label", 'I', true, {true, Cp936("数据"), "CDFS", 0}, true, "数据"},
        {"label bytes that do not decode", 'J', true, {true, "A\xFF", "FAT", 0}, true, "A\xEF\xBF\xBD"},
        {"no letter", '\0', false, {}, false, ""},
    };
    // All records are written before any lookup runs. The cases for letter H and for no letter get
    // no record.
    for (const SCase& c : cases) {
        if (c.recorded) {
            ASSERT_TRUE(Win32::WriteVolumeRecord(c.letter, c.record));
        }
    }

    // SetErrorMode returns the previous mode. So if GetVolumeLabel changes the mode and fails to
    // restore it, the check after the loop sees a different value instead of the one set here.
    const Win32::UINT before = Win32::SetErrorMode(Win32::SEM_NOOPENFILEERRORBOX);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Label bytes are decoded from CP936: "A\xFF" comes back as "A" followed by U+FFFD encoded
        // in UTF-8.
        const SDriveVolume volume = GetVolumeLabel(c.letter);
        EXPECT_EQ(volume.present, c.present);
        EXPECT_EQ(volume.label, c.label);
    }
    EXPECT_EQ(Win32::SetErrorMode(before), Win32::SEM_NOOPENFILEERRORBOX) << "the caller's error mode comes back";
}

} // namespace
} // namespace Qvt
