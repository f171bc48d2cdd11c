#include "Platform/Win32/ModuleApi.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/Win32Error.h"

namespace Qvt::Win32 {
namespace {

// The running program's Linux path; empty with the last error set.
std::string ProgramHostPath()
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) {
            SetLastError(Win32ErrorFromErrno(errno));
            return {};
        }
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (fileName == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string host = ProgramHostPath();
    if (host.empty())
        return 0;
    std::string windows;
    if (const CErrorState converted = Text::WindowsPathFromHost(host, windows); converted.IsError()) {
        SetLastError(converted.SystemError() != 0 ? converted.SystemError() : ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (windows.size() >= size) {
        if (size != 0) {
            std::memcpy(fileName, windows.data(), size - 1);
            fileName[size - 1] = '\0';
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, windows.c_str(), windows.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(windows.size());
}

} // namespace Qvt::Win32
