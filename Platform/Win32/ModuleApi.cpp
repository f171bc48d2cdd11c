/*
 * Implements the module calls on a Linux host. GetModuleFileNameA turns the running program's host
 * path into its Windows form. LoadLibraryA turns a Windows path into a host path and then either
 * hands back a built-in library or loads the file with dlopen. GetProcAddress looks up names
 * directly and ordinals through a symbol built from the library's file stem. Built-in libraries
 * are never unloaded by FreeLibrary, and every failure path sets the last error.
 */
#include "Platform/Win32/ModuleApi.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Posix/Files.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/SystemLibrary.h"

namespace Qvt::Win32 {

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    // Only the null module, the running program, is known here.
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string hostPath;
    if (const int failure = Posix::ProgramPath(hostPath); failure != 0) {
        SetLastError(Win32ErrorFromErrno(failure));
        return 0;
    }
    std::string windowsPath;
    const Qvt::CErrorState error = Text::WindowsPathFromHost(hostPath, windowsPath);
    if (error.IsError()) {
        SetLastError(error.SystemError());
        return 0;
    }
    // A zero size is checked only after the conversion, so a path with no Windows form reports the
    // conversion's reason even then.
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // For a 10-byte path and size 10, this copies 9 bytes, adds a NUL and answers 10.
    if (windowsPath.size() >= size) {
        std::memcpy(fileName, windowsPath.data(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    // This copies the terminating NUL as well, but the answer counts only the path's bytes.
    std::memcpy(fileName, windowsPath.c_str(), windowsPath.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(windowsPath.size());
}

} // namespace Qvt::Win32

namespace Qvt::Win32 {
namespace {

// A stored path names its folder when it holds a separator or a drive.
bool NamesFolder(std::string_view path)
{
    return path.find_first_of("\\/:") != std::string_view::npos;
}

// The file name of the library's path without its extension: "Halvorn" for
// ".../Halvorn.dll".
std::string LibraryStem(HMODULE module)
{
    link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return {};
    std::string name = map->l_name;
    // When there is no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    name.erase(0, name.rfind('/') + 1);
    // The dot != 0 test keeps a name such as ".hidden" whole rather than emptying it.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot != 0)
        name.erase(dot);
    return name;
}

} // namespace

HMODULE LoadLibraryA(LPCSTR fileName)
{
    if (fileName == nullptr || !NamesFolder(fileName)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string hostPath;
    if (const Qvt::CErrorState error = Text::HostPathFromWindows(fileName, hostPath); error.IsError()) {
        SetLastError(error.SystemError());
        return nullptr;
    }
    // Built-ins are tried before the file check, so they need no file on disk.
    if (HMODULE builtIn = BuiltInLibrary(hostPath); builtIn != nullptr) {
        SetLastError(ERROR_SUCCESS);
        return builtIn;
    }
    // This check separates a missing file (ERROR_MOD_NOT_FOUND) from a file that dlopen rejects
    // (ERROR_BAD_EXE_FORMAT).
    if (::access(hostPath.c_str(), F_OK) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* module = ::dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return module;
}

BOOL FreeLibrary(HMODULE module)
{
    if (IsBuiltInLibrary(module))
        return TRUE;
    if (module == nullptr || ::dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    if (module == nullptr || procName == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (IsBuiltInLibrary(module)) {
        void* entry = BuiltInEntryPoint(module, procName);
        if (entry == nullptr)
            SetLastError(ERROR_PROC_NOT_FOUND);
        return reinterpret_cast<FARPROC>(entry);
    }
    // MAKEINTRESOURCEA(5) on ".../Halvorn.dll" becomes "Halvorn_Ordinal_5". If the stem is
    // unknown, the symbol is "_Ordinal_5".
    const auto ordinal = reinterpret_cast<uintptr_t>(procName);
    const std::string symbol =
        ordinal < 0x10000 ? LibraryStem(module) + "_Ordinal_" + std::to_string(ordinal) : std::string(procName);
    void* entry = ::dlsym(module, symbol.c_str());
    if (entry == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(entry);
}

} // namespace Qvt::Win32
