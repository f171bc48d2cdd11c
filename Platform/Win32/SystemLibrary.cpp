/*
 * Stands in for the Windows system folder and the two system libraries that may be loaded from it.
 * BuiltInLibrary turns a host path into one of two tag handles, IsBuiltInLibrary recognises them,
 * and BuiltInEntryPoint answers named functions of each. The entry points read process-wide
 * handlers, each under its own mutex, which the two setters replace. GetVersionExA decides whether
 * kernel32 offers its entry point at all.
 */
#include "Platform/Win32/SystemLibrary.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/DriverDevice.h"
#include "Platform/Win32/VersionApi.h"

namespace Qvt::Win32 {
namespace {

std::string SystemFolder()
{
    // The folder is made on every call, so it exists before a caller converts it or compares its
    // inode; a failure here is left to the conversion or to stat to report.
    const std::string folder = StateRoot() + "/windows/system";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

// The built-in libraries' handles: addresses of tags of ours, which no
// loaded library can have.
const char kKernel32Tag = 0;
const char kStorPropTag = 0;
HMODULE Kernel32()
{
    return const_cast<char*>(&kKernel32Tag);
}
HMODULE StorProp()
{
    return const_cast<char*>(&kStorPropTag);
}

std::mutex sDvdLauncherMutex;
std::function<void(HWND, char)> sDvdLauncher;

// storprop's entry point: the optical drive's sheet of the handler the
// program's user interface installed; nothing without one.
void BuiltInDvdLauncher(HWND window, char driveLetter)
{
    // The handler is copied under the lock and called after the lock is released, so a handler
    // that replaces itself through SetDvdLauncherHandler does not deadlock on the same mutex.
    std::function<void(HWND, char)> launcher;
    {
        std::lock_guard lock(sDvdLauncherMutex);
        launcher = sDvdLauncher;
    }
    if (launcher)
        launcher(window, driveLetter);
}

std::mutex sAnswerMutex;
std::function<DWORD(HANDLE)> sOpenVxDHandleAnswer;

// kernel32's entry point: the Windows 9x host's VWIN32 makes the handle,
// unless a test has set the answer.
DWORD BuiltInOpenVxDHandle(HANDLE event)
{
    std::function<DWORD(HANDLE)> answer;
    {
        std::lock_guard lock(sAnswerMutex);
        answer = sOpenVxDHandleAnswer;
    }
    return answer ? answer(event) : OpenVxDHandle(event);
}

bool IsWindows9xConfigured()
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExA(&info) != FALSE && info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

} // namespace

UINT GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    std::string windowsPath;
    if (const Qvt::CErrorState error = Text::WindowsPathFromHost(SystemFolder(), windowsPath); error.IsError()) {
        SetLastError(error.SystemError());
        return 0;
    }
    // A result that does not fit leaves the buffer untouched. A 20-byte path with size 20 answers
    // 21, the size to pass next time; with size 21 it copies 21 bytes and answers 20.
    if (buffer == nullptr || windowsPath.size() >= size)
        return static_cast<UINT>(windowsPath.size() + 1);
    std::memcpy(buffer, windowsPath.c_str(), windowsPath.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<UINT>(windowsPath.size());
}

HMODULE BuiltInLibrary(const std::string& hostPath)
{
    const std::filesystem::path path(hostPath);
    const bool kernel32 = ::strcasecmp(path.filename().c_str(), "kernel32.dll") == 0;
    if (!kernel32 && ::strcasecmp(path.filename().c_str(), "storprop.dll") != 0)
        return nullptr;
    struct stat asked {}, system {};
    const std::string folder = path.parent_path().string();
    // The file name matches in any case ("KERNEL32.DLL" too). The folder is compared by device and
    // inode, so any spelling of the system folder, including one through a link, names the
    // built-in library, while a DLL of that name elsewhere does not.
    if (::stat(folder.c_str(), &asked) != 0 || ::stat(SystemFolder().c_str(), &system) != 0 ||
        asked.st_dev != system.st_dev || asked.st_ino != system.st_ino)
        return nullptr;
    return kernel32 ? Kernel32() : StorProp();
}

bool IsBuiltInLibrary(HMODULE module)
{
    return module == Kernel32() || module == StorProp();
}

void* BuiltInEntryPoint(HMODULE module, LPCSTR procName)
{
    // A name whose pointer value is below 0x10000 is an ordinal in the GetProcAddress convention.
    // No built-in entry point has one, so these are refused before strcmp would read them.
    const auto ordinal = reinterpret_cast<uintptr_t>(procName);
    if (ordinal < 0x10000)
        return nullptr;
    if (module == StorProp() && std::strcmp(procName, "DvdLauncher") == 0)
        return reinterpret_cast<void*>(&BuiltInDvdLauncher);
    // OpenVxDHandle is offered only while the configured version is Windows 9x, so a program
    // probing for it on an NT configuration finds nothing.
    if (module != Kernel32() || std::strcmp(procName, "OpenVxDHandle") != 0 || !IsWindows9xConfigured())
        return nullptr;
    return reinterpret_cast<void*>(&BuiltInOpenVxDHandle);
}

void SetDvdLauncherHandler(std::function<void(HWND window, char driveLetter)> handler)
{
    std::lock_guard lock(sDvdLauncherMutex);
    sDvdLauncher = std::move(handler);
}

void SetOpenVxDHandleForTesting(std::function<DWORD(HANDLE event)> answer)
{
    std::lock_guard lock(sAnswerMutex);
    sOpenVxDHandleAnswer = std::move(answer);
}

} // namespace Qvt::Win32
