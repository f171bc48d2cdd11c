/*
 * Builds a device node's caption and icon from its record, tests which drives of a scan join the
 * other-drives group, decodes a unit's stored image path, and reads a drive's volume label.
 * Nothing here touches a widget or keeps state between calls, so these functions can be called in
 * any order. The label query runs with critical-error prompts switched off, and the previous error
 * mode is restored before it returns.
 */
#include "QvtMainUI/DeviceTreeRules.h"

#include <cstring>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Win32/ErrorModeApi.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/MainImageList.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/ImageKinds.h"

namespace Qvt {

SDeviceNodeText DeviceNodeText(const DeviceNodeInfo& device, uint32_t imageType)
{
    SDeviceNodeText text;
    // Every caption starts with the drive letter: drive 'E' gives "(E:)". The label and the image
    // name are appended after it.
    text.caption = std::string("(") + device.driveLetter + ":)";
    if (device.deviceType == kDeviceTypeCdrom)
        text.icon = device.isExternal ? kImageOtherDrives : kImageCdroms;
    else
        text.icon = !device.imagePath.empty() && imageType == MEM_DISK_IMAGE_TYPE ? kImageCdroms : kImageHardDisks;

    // A volume shows its label; another drive without a volume says so.
    // A disc without a label, or of no known file system, is still a disc.
    if (!device.volumeLabel.empty())
        text.caption += " " + device.volumeLabel;
    else if (device.isExternal && !device.hasVolume)
        text.caption += kNoDiscText;

    // An own unit names its image, or says it holds none.
    if (!device.isExternal) {
        // An own unit with both a label and an image shows both, for example "(F:) DATA
        // (disk.img)".
        if (device.imagePath.empty())
            text.caption += kNoDiscText;
        else
            text.caption += " (" + std::string(WindowsFileName(device.imagePath)) + ")";
    }
    return text;
}

std::string_view WindowsFileName(std::string_view path)
{
    // "C:\img\a.iso" gives "a.iso" and "D:a.iso" gives "a.iso". A name with no separator is
    // returned whole, and a path that ends in a separator gives an empty view.
    const size_t separator = path.find_last_of("\\/:");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool IsOtherCdromDrive(uint8_t peripheralType, char letter, std::string_view ownLetters,
                       std::string_view listedLetters)
{
    return peripheralType == kDeviceTypeCdrom && letter >= 'A' && letter <= 'Z' &&
           ownLetters.find(letter) == std::string_view::npos && listedLetters.find(letter) == std::string_view::npos;
}

std::string UnitImagePath(const QvtDeviceInfo& info)
{
    const auto* bytes = reinterpret_cast<const char*>(info.bytes + QvtDeviceInfo::kImagePath);
    // strnlen caps the read at the field's size, so a field with no NUL yields all of its bytes.
    const std::string_view stored(bytes, ::strnlen(bytes, QvtDeviceInfo::kImagePathSize));
    std::string path;
    // The strict decode is tried first. The display decode, which puts U+FFFD in place of bad
    // bytes, runs only when the strict one fails, and the path is cleared only when both fail.
    if (Text::Utf8FromCp936(stored, path).IsError() && Text::Utf8FromCp936ForDisplay(stored, path).IsError())
        path.clear(); // out of memory
    return path;
}

SDriveVolume GetVolumeLabel(char letter)
{
    const char root[] = {letter, ':', '\\', 0};
    char name[260] = {};
    // The previous mode is kept here and put back after the query, whatever the query returned.
    const Win32::UINT mode = Win32::SetErrorMode(Win32::SEM_FAILCRITICALERRORS);
    const bool answered =
        Win32::GetVolumeInformationA(root, name, sizeof name, nullptr, nullptr, nullptr, nullptr, 0) != 0;
    // The error is read straight after the query, before the second SetErrorMode call can change
    // it.
    const Win32::DWORD error = answered ? 0 : Win32::GetLastError();
    Win32::SetErrorMode(mode);

    SDriveVolume volume;
    // An unrecognised volume still counts as a medium. Because the query did not answer, no label
    // is read and the label stays empty.
    volume.present = answered || error == Win32::ERROR_UNRECOGNIZED_VOLUME;
    if (answered && Text::Utf8FromCp936ForDisplay(name, volume.label).IsError())
        volume.label.clear();
    return volume;
}

} // namespace Qvt
