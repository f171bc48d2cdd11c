/*
 * Implements the default MessageBoxWithDetails of IMessageBoxes and the real clock and machine
 * seams on top of Win32 calls. Paths arrive as UTF-8 and pass through Cp936FromUtf8 into the
 * narrow form the A functions take. A mount point comes back through Utf8FromCp936, and a failed
 * conversion counts as a failed query. No method keeps state between calls.
 */
#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"

#include <string>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/SystemInfoApi.h"

namespace Qvt {

int IMessageBoxes::MessageBoxWithDetails(std::string_view text, std::string_view caption, Win32::UINT flags,
                                         const std::vector<std::string>& details)
{
    // Each detail goes on its own line after the text: text "A" with details {"x","y"} becomes
    // "A\nx\ny". With no details the text passes unchanged to the derived class's MessageBox.
    std::string whole(text);
    for (const std::string& line : details)
        whole += "\n" + line;
    return MessageBox(whole, caption, flags);
}

Win32::SYSTEMTIME CSystemClock::LocalTime()
{
    Win32::SYSTEMTIME now{};
    Win32::GetLocalTime(&now);
    return now;
}

uint64_t CSystemInfo::TotalMemoryBytes()
{
    Win32::MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx needs dwLength set to the structure's size before the call. When the
    // call fails, the total is reported as 0.
    status.dwLength = sizeof status;
    return Win32::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

bool CSystemInfo::VolumeSpace(std::string_view folder, SVolumeSpace& space)
{
    std::string stored;
    if (Text::Cp936FromUtf8(folder, stored).IsError())
        return false;
    char volume[4096];
    Win32::ULARGE_INTEGER available{};
    // The free count is the space available to the caller, not the volume's total; the total and
    // total-free outputs are not requested. When either query fails, space is left untouched.
    if (!Win32::GetDiskFreeSpaceExA(stored.c_str(), &available, nullptr, nullptr) ||
        !Win32::GetVolumePathNameA(stored.c_str(), volume, sizeof volume))
        return false;
    if (Text::Utf8FromCp936(volume, space.mountPoint).IsError())
        return false;
    space.freeBytes = available.QuadPart;
    return true;
}

EPathKind CSystemInfo::PathKind(std::string_view path)
{
    std::string stored;
    if (Text::Cp936FromUtf8(path, stored).IsError())
        return EPathKind::Other;
    const Win32::DWORD attributes = Win32::GetFileAttributesA(stored.c_str());
    // Only not-found errors map to Missing, so a denied access or a malformed name is Other.
    if (attributes == Win32::INVALID_FILE_ATTRIBUTES) {
        const Win32::DWORD error = Win32::GetLastError();
        return error == Win32::ERROR_FILE_NOT_FOUND || error == Win32::ERROR_PATH_NOT_FOUND ? EPathKind::Missing
                                                                                             : EPathKind::Other;
    }
    // Directory is tested before device, so a folder is never reported as Other.
    if (attributes & Win32::FILE_ATTRIBUTE_DIRECTORY)
        return EPathKind::Folder;
    return attributes & Win32::FILE_ATTRIBUTE_DEVICE ? EPathKind::Other : EPathKind::File;
}

} // namespace Qvt
