// For tests and benchmarks: writes a REG_SZ value, making its key when
// missing, as setup records the system's settings.
#pragma once

#include <string>

#include "Platform/Win32/RegistryApi.h"

namespace Qvt::Win32::testing {

// The text `value` (code page 936) as `name` under `key` of `root`; false
// when the key cannot be made or the value not written.
inline bool SetRegistryText(HKEY root, const std::string& key, const char* name, const std::string& value)
{
    HKEY opened = nullptr;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) != 0)
        return false;
    const LONG written = RegSetValueExA(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>(value.size() + 1));
    RegCloseKey(opened);
    return written == 0;
}

} // namespace Qvt::Win32::testing
