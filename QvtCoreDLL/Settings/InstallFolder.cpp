/*
 * Builds the full path of a product file from a folder stored in the registry or, when that reads
 * empty, from the folder of the running program or of the library holding a given address.
 * ReadRegistryString supplies the stored folder, and ProgramFolder or ModuleFolder supplies the
 * fallback with its separator kept. EndsWithBackslash decides whether one more backslash goes
 * before the file name. Backslashes are looked for only after the code page 936 text is decoded to
 * UTF-8.
 */
#include "QvtCoreDLL/Settings/InstallFolder.h"

#include <exception>
#include <vector>

#include "Base/LastError.h"
#include "Base/QvtAssert.h"
#include "Base/Win32Error.h"
#include "Platform/Posix/SharedLibrary.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/ModuleApi.h"

namespace Qvt {
namespace {

using namespace Win32;

// The running program's folder, with its final backslash.
CErrorState ProgramFolder(std::string& folder)
{
    std::vector<char> buffer(260);
    for (;;) {
        // The call returns the buffer size when the path was cut short, so only a length below the
        // size counts as complete; otherwise the buffer doubles (260, 520, 1040) and the call
        // repeats.
        const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return CErrorState(eQvtError_StringOperation, GetLastError());
        if (length < buffer.size()) {
            folder.assign(buffer.data(), length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // Decoded before looking for the last backslash: second bytes may be 0x5C.
    std::string utf8;
    CErrorState error = Text::Utf8FromCp936(folder, utf8);
    if (error.IsError())
        return error;
    // Keeps everything up to and including the last backslash, so "C:\Qvt\app.exe" becomes
    // "C:\Qvt\"; with none, npos + 1 wraps to 0 and the string is emptied.
    utf8.erase(utf8.rfind('\\') + 1);
    return Text::Cp936FromUtf8(utf8, folder);
}

// The folder of the library whose code holds `address`, with its final
// backslash.
CErrorState ModuleFolder(const void* address, std::string& folder)
{
    std::string host = Posix::LibraryPathOf(address);
    if (host.empty())
        return CErrorState(eQvtError_StringOperation, ERROR_MOD_NOT_FOUND);
    // The same cut on the host path's last '/', made before conversion to Windows syntax.
    host.erase(host.rfind('/') + 1);
    return Text::WindowsPathFromHost(host, folder);
}

bool EndsWithBackslash(const std::string& cp936)
{
    std::string utf8;
    // A failed decode counts as no final backslash, so one is appended.
    return Text::Utf8FromCp936(cp936, utf8).IsntError() && !utf8.empty() && utf8.back() == '\\';
}

} // namespace

std::string ReadRegistryString(HKEY root, const char* keyPath, const char* valueName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::string folder;
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // One zeroed byte beyond the reported size guarantees a terminator even for data stored
        // without one; assign stops at the first NUL.
        std::vector<BYTE> bytes(size + 1);
        if (RegQueryValueExA(key, valueName, nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ))
            folder.assign(reinterpret_cast<const char*>(bytes.data()));
    }
    RegCloseKey(key);
    return folder;
}

CErrorState InstallFolderFilePath(const char* fileName, const char* keyPath, const char* valueName, HKEY root,
                                  std::string& path, const void* besideModule)
{
    QVT_ASSERT(fileName && keyPath && valueName);
    path.clear();
    try {
        std::string folder = ReadRegistryString(root, keyPath, valueName);
        if (folder.empty()) {
            const CErrorState error =
                besideModule != nullptr ? ModuleFolder(besideModule, folder) : ProgramFolder(folder);
            if (error.IsError())
                return error;
        }
        if (!EndsWithBackslash(folder)) {
            folder += '\\';
        }
        path = folder + fileName;
        return {};
    } catch (const std::bad_alloc&) {
        path.clear();
        return CErrorState(eQvtError_OutOfMemory);
    }
}

} // namespace Qvt
