/*
 * Encodes the UTF-8 Windows path as code page 936, maps it to a Linux path, and returns the input
 * unchanged when either step fails.
 */
#include "Platform/Text/ShownPath.h"

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"

namespace Qvt::Text {

std::string ShownPath(std::string_view windowsPath)
{
    std::string stored;
    std::string host;
    if (Cp936FromUtf8(windowsPath, stored).IsError() || HostPathFromWindows(stored, host).IsError())
        return std::string(windowsPath);
    return host;
}

} // namespace Qvt::Text
