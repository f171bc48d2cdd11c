#include "Platform/Win32/ModuleApi.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/Win32Error.h"

namespace Qvt::Win32 {

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string hostPath(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", hostPath.data(), hostPath.size());
        if (length < 0) {
            SetLastError(Win32ErrorFromErrno(errno));
            return 0;
        }
        if (static_cast<size_t>(length) < hostPath.size()) {
            hostPath.resize(static_cast<size_t>(length));
            break;
        }
        hostPath.resize(hostPath.size() * 2);
    }
    std::string windowsPath;
    const Qvt::CErrorState error = Text::WindowsPathFromHost(hostPath, windowsPath);
    if (error.IsError()) {
        SetLastError(error.SystemError());
        return 0;
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (windowsPath.size() >= size) {
        std::memcpy(fileName, windowsPath.data(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, windowsPath.c_str(), windowsPath.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(windowsPath.size());
}

} // namespace Qvt::Win32
