// What the device tree decides and reads without widgets: a device node's
// caption and picture from its record, the file name its caption shows,
// which drives of the ASPI scan join "其他光驱", a unit's image path from the
// driver's answer, and a drive's volume label.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Qvt {

struct DeviceNodeInfo;
struct QvtDeviceInfo;

// The four fixed nodes' captions.
inline constexpr char kProductNodeCaption[] = "Ormavel";
inline constexpr char kHardDiskNodeCaption[] = "Ormadrive";
inline constexpr char kCdromNodeCaption[] = "Ormadisc";
inline constexpr char kOtherCdromNodeCaption[] = "其他光驱";

// What a drive without a medium, or a unit without an image, shows.
inline constexpr char kNoDiscText[] = " (无碟片)";

struct SDeviceNodeText {
    std::string caption; // UTF-8
    int icon = 0;        // index into the main image list
};

// `imageType` is the device type of the image a hard-disk unit holds (its
// row's answer, else the core's; 0 when neither knows it): a memory disk
// shows the CD-ROM picture, any other image the hard-disk one.
SDeviceNodeText DeviceNodeText(const DeviceNodeInfo& device, uint32_t imageType);

// The file name of a Windows path: what follows its last '\', '/' or ':'.
std::string_view WindowsFileName(std::string_view path);

// Whether the scan adds a drive to "其他光驱": a CD-ROM drive (peripheral
// type 5) whose letter is 'A' to 'Z', is none of the driver's own units'
// (`ownLetters`: the letters the listed units reported; the ASPI layer sees
// those units too) and is not listed there yet (`listedLetters`).
bool IsOtherCdromDrive(uint8_t peripheralType, char letter, std::string_view ownLetters,
                       std::string_view listedLetters);

// The image path of a unit's answer, UTF-8: its code page 936 bytes up to
// the first NUL within their 260. A path that does not decode is shown with
// U+FFFD in place of what it cannot hold, which no image row's path (always
// decoded whole) ever equals.
std::string UnitImagePath(const QvtDeviceInfo& info);

struct SDriveVolume {
    bool present = false; // a medium is in the drive, of a known file system or not
    std::string label;    // UTF-8 (U+FFFD for bytes that do not decode); empty without one
};

// The volume of drive `letter` ('A' to 'Z'), asked with the system's own
// prompts for missing discs off (no such prompt exists here; the error mode
// is set and restored all the same). A medium of no known file system (an
// audio CD, an unformatted disk) is present, without a label; any other
// failure means no medium.
SDriveVolume GetVolumeLabel(char letter);

} // namespace Qvt
