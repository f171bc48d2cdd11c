// The user's options as the core library reads them: values of HKCU
// "Software\Brennix\Qvtarken\Options", which the console's options dialog
// writes. The core only reads them; a missing key is never created here.
#pragma once

#include <cstdint>

namespace Qvt {

inline constexpr char kQvtOptionsKey[] = "Software\\Brennix\\Qvtarken\\Options";

// How reading one option went: its value was read; the options key cannot
// be opened (the user never saved options); the key is there but the value
// is missing or not a DWORD.
enum class EOptionRead : uint8_t { Read, NoKey, NoValue };

// ReadOptionDword: the DWORD option `name`, the key opened for reading only.
// `value` is set only when the answer is Read.
EOptionRead ReadOptionDword(const char* name, uint32_t& value);

} // namespace Qvt
