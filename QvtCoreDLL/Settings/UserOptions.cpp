/*
 * Reads and writes single registry values through CSettingsKey, which opens or creates a key and
 * closes it when destroyed. The option readers open the options key read-only under HKCU or HKLM
 * and tell a missing key apart from a missing or mistyped value.
 */
#include "QvtCoreDLL/Settings/UserOptions.h"

#include <cstring>
#include <vector>

#include "Base/Win32Error.h"

namespace Qvt {

using namespace Win32;

namespace {

EOptionRead ReadDword(HKEY root, const char* name, uint32_t& value)
{
    const CSettingsKey options(root, kQvtOptionsKey, false);
    if (options.Get() == nullptr)
        return EOptionRead::NoKey;
    return ReadDwordValue(options.Get(), name, value) ? EOptionRead::Read : EOptionRead::NoValue;
}

} // namespace

EOptionRead ReadOptionDword(const char* name, uint32_t& value)
{
    return ReadDword(HKEY_CURRENT_USER, name, value);
}

EOptionRead ReadMachineOptionDword(const char* name, uint32_t& value)
{
    return ReadDword(HKEY_LOCAL_MACHINE, name, value);
}

CSettingsKey::CSettingsKey(HKEY root, const char* path, bool forWriting)
{
    // Only writing creates a missing key; reading just opens it.
    const LONG result = forWriting ? RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                                     nullptr, &mKey, nullptr)
                                   : RegOpenKeyExA(root, path, 0, KEY_READ, &mKey);
    // Any failure resets mKey to null, the one state that Get() and the destructor treat as no
    // key.
    if (result != ERROR_SUCCESS)
        mKey = nullptr;
}

CSettingsKey::~CSettingsKey()
{
    if (mKey != nullptr)
        RegCloseKey(mKey);
}

bool ReadDwordValue(HKEY key, const char* name, uint32_t& value)
{
    if (key == nullptr)
        return false;
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = sizeof data;
    // The buffer is four bytes, so a longer value fails the query and a shorter one fails the size
    // test; value stays untouched either way.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data)
        return false;
    value = data;
    return true;
}

bool WriteDwordValue(HKEY key, const char* name, uint32_t value)
{
    const DWORD data = value;
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) ==
           ERROR_SUCCESS;
}

bool ReadTextValue(HKEY key, const char* name, std::string& value)
{
    if (key == nullptr)
        return false;
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    // One zeroed byte past the reported size guarantees a terminator; strnlen then takes the text
    // up to the first NUL and never past size bytes. REG_EXPAND_SZ is refused here, unlike in
    // ReadRegistryString.
    std::vector<BYTE> bytes(size + 1);
    if (RegQueryValueExA(key, name, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    value.assign(text, ::strnlen(text, size));
    return true;
}

} // namespace Qvt
