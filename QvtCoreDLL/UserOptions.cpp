/*
 * Reads one DWORD value under the user's options key, opened for reading only, and reports whether
 * the key was missing, the value was missing or not a DWORD, or the value was read.
 */
#include "QvtCoreDLL/UserOptions.h"

#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/Win32Error.h"

namespace Qvt {

using namespace Win32;

EOptionRead ReadOptionDword(const char* name, uint32_t& value)
{
    HKEY options = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kQvtOptionsKey, 0, KEY_READ, &options) != ERROR_SUCCESS)
        return EOptionRead::NoKey;
    DWORD type = REG_NONE;
    DWORD read = 0;
    DWORD size = sizeof read;
    // A value of another type, or of another size than four bytes, counts as missing, and `value`
    // is left untouched.
    const bool isDword = RegQueryValueExA(options, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size) ==
                             ERROR_SUCCESS &&
                         type == REG_DWORD && size == sizeof read;
    RegCloseKey(options);
    if (!isDword)
        return EOptionRead::NoValue;
    value = read;
    return EOptionRead::Read;
}

} // namespace Qvt
