// The user's options as the core library reads them: values of HKCU
// "Software\Brennix\Qvtarken\Options", which the console's options dialog
// writes. The core only reads them; a missing key is never created here.
// With them, the way every program of the product opens a settings key and
// takes one value from it or puts one in.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Win32/RegistryApi.h"

namespace Qvt {

inline constexpr char kQvtOptionsKey[] = "Software\\Brennix\\Qvtarken\\Options";

// How reading one option went: its value was read; the options key cannot
// be opened (the user never saved options); the key is there but the value
// is missing or not a DWORD.
enum class EOptionRead : uint8_t { Read, NoKey, NoValue };

// ReadOptionDword: the DWORD option `name`, the key opened for reading only.
// `value` is set only when the answer is Read.
EOptionRead ReadOptionDword(const char* name, uint32_t& value);
// The same from the machine's copy of the options (HKEY_LOCAL_MACHINE),
// which the service reads.
EOptionRead ReadMachineOptionDword(const char* name, uint32_t& value);

// An open settings key that closes itself: opened for reading, or for
// writing and made when missing. Get() is null when that failed.
class CSettingsKey {
public:
    CSettingsKey(Win32::HKEY root, const char* path, bool forWriting);
    ~CSettingsKey();
    CSettingsKey(const CSettingsKey&) = delete;
    CSettingsKey& operator=(const CSettingsKey&) = delete;
    Win32::HKEY Get() const { return mKey; }

private:
    Win32::HKEY mKey = nullptr;
};

// One value under an open `key` (null counts as a missing key): true when
// it is there with the type asked for, REG_DWORD or REG_SZ; a text ends at
// its first NUL. `value` is set only then.
bool ReadDwordValue(Win32::HKEY key, const char* name, uint32_t& value);
bool ReadTextValue(Win32::HKEY key, const char* name, std::string& value);
// Writes `value` as the REG_DWORD `name` under an open `key`: true when the
// registry took it.
bool WriteDwordValue(Win32::HKEY key, const char* name, uint32_t value);

} // namespace Qvt
