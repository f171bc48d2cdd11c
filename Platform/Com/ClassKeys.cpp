/*
 * Looks up a class's registered server path: it opens HKEY_CLASSES_ROOT\CLSID\{guid}\<server> and
 * reads the key's default value, and returns it only when it is a non-empty string.
 */
#include "Platform/Com/ClassKeys.h"

#include "Platform/Com/Guid.h"
#include "Platform/Win32/RegistryApi.h"

namespace Qvt::Com {

std::optional<std::string> RegisteredServer(const Win32::CLSID& clsid, const char* server)
{
    using namespace Win32;
    const std::string key = "CLSID\\" + GuidToString(clsid) + "\\" + server;
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != 0)
        return std::nullopt;
    char path[1024];
    // One byte is held back so that the terminator written at path[size] stays inside the buffer.
    DWORD size = sizeof path - 1;
    DWORD type = 0;
    const LONG error = RegQueryValueExA(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(opened);
    // The key is closed before these checks, so no return after this point leaves it open.
    if (error != 0 || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    path[size] = '\0';
    const std::string text(path); // a stored text ends at its NUL
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace Qvt::Com
