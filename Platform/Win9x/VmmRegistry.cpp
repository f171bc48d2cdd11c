// The VMM's registry services over the Win32 registry calls of the host
// (Platform/Win32): the same hives, ANSI names and error numbers; a VMM
// key is the Win32 key's number.
#include "Base/Win32Error.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Vmm.h"
#include "Platform/Win9x/Win9xHost.h"
#include "Platform/Win9x/Win9xInternal.h"

namespace W9x {
namespace {

namespace Win32 = Qvt::Win32;

// A VMM key is the Win32 key's value reinterpreted, so the predefined roots, such as 0x80000001
// sign-extended by PredefinedVmmKey, reach the Win32 calls unchanged.
Win32::HKEY Win32Key(VMMHKEY key)
{
    return reinterpret_cast<Win32::HKEY>(key);
}

} // namespace

uint32_t _RegOpenKey(VMMHKEY key, const char* subKey, VMMHKEY* result)
{
    RequireRing0("_RegOpenKey");
    // Only the key is logged; the subkey name is not.
    detail::LogVmmCall("_RegOpenKey", reinterpret_cast<uintptr_t>(key));
    Win32::HKEY opened = nullptr;
    // The VMM opens for every right; a hive this process may only read is
    // opened for reading.
    Win32::LONG error = Win32::RegOpenKeyExA(Win32Key(key), subKey, 0, Win32::KEY_ALL_ACCESS, &opened);
    // Only access denied triggers the read-only retry; any other error is answered as it is, with
    // *result set to null.
    if (error == static_cast<Win32::LONG>(Win32::ERROR_ACCESS_DENIED))
        error = Win32::RegOpenKeyExA(Win32Key(key), subKey, 0, Win32::KEY_READ, &opened);
    *result = error == 0 ? reinterpret_cast<VMMHKEY>(opened) : nullptr;
    return static_cast<uint32_t>(error);
}

uint32_t _RegCloseKey(VMMHKEY key)
{
    RequireRing0("_RegCloseKey");
    detail::LogVmmCall("_RegCloseKey", reinterpret_cast<uintptr_t>(key));
    return static_cast<uint32_t>(Win32::RegCloseKey(Win32Key(key)));
}

uint32_t _RegDeleteKey(VMMHKEY key, const char* subKey)
{
    RequireRing0("_RegDeleteKey");
    detail::LogVmmCall("_RegDeleteKey", reinterpret_cast<uintptr_t>(key));
    return static_cast<uint32_t>(Win32::RegDeleteKeyA(Win32Key(key), subKey));
}

uint32_t _RegQueryValueEx(VMMHKEY key, const char* valueName, uint32_t* reserved, uint32_t* type, uint8_t* data,
                          uint32_t* dataSize)
{
    RequireRing0("_RegQueryValueEx");
    // The buffer size is logged before the call because RegQueryValueExA overwrites *dataSize with
    // the value's length; a null dataSize logs 0.
    detail::LogVmmCall("_RegQueryValueEx", reinterpret_cast<uintptr_t>(key), dataSize != nullptr ? *dataSize : 0);
    return static_cast<uint32_t>(Win32::RegQueryValueExA(Win32Key(key), valueName, reserved, type, data, dataSize));
}

namespace Host {

// Creates any missing keys along the path and writes a REG_SZ value whose size includes the
// terminating zero ("abc" is 4 bytes). The key is closed whether or not the write succeeded, and
// false means either step failed.
bool SetRegistryText(VMMHKEY root, const std::string& path, const std::string& name, const std::string& text)
{
    Win32::HKEY key = nullptr;
    if (Win32::RegCreateKeyExA(Win32Key(root), path.c_str(), 0, nullptr, 0, Win32::KEY_ALL_ACCESS, nullptr, &key,
                               nullptr) != 0)
        return false;
    const Win32::LONG error =
        Win32::RegSetValueExA(key, name.c_str(), 0, Win32::REG_SZ, reinterpret_cast<const Win32::BYTE*>(text.c_str()),
                              static_cast<Win32::DWORD>(text.size() + 1));
    Win32::RegCloseKey(key);
    return error == 0;
}

// Opens the key for reading only, so a key this process may read but not write still counts as
// present.
bool RegistryKeyExists(VMMHKEY root, const std::string& path)
{
    Win32::HKEY key = nullptr;
    if (Win32::RegOpenKeyExA(Win32Key(root), path.c_str(), 0, Win32::KEY_READ, &key) != 0)
        return false;
    Win32::RegCloseKey(key);
    return true;
}

} // namespace Host
} // namespace W9x
