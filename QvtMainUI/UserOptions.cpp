/*
 * Reads a DWORD option from the current user's options key, opening the key read-only so nothing
 * is created. A missing key, a missing value, or a value of another type or size reads as absent,
 * and the flag reader then answers its fallback.
 */
#include "QvtMainUI/UserOptions.h"

#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/Win32Error.h"

namespace Qvt {

using namespace Win32;

std::optional<uint32_t> ReadUserOption(const char* name)
{
    HKEY options = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kQvtOptionsKey, 0, KEY_READ, &options) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG status = RegQueryValueExA(options, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(options);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    return value;
}

bool ReadUserOptionFlag(const char* name, bool fallback)
{
    const std::optional<uint32_t> value = ReadUserOption(name);
    return value ? *value != 0 : fallback;
}

} // namespace Qvt
