// The user's options as the console reads them: DWORD values under HKCU
// "Software\Brennix\Qvtarken\Options". A value that is missing or of another
// type counts as missing, and the reader then takes the option's default.
#pragma once

#include <cstdint>
#include <optional>

namespace Qvt {

inline constexpr char kQvtOptionsKey[] = "Software\\Brennix\\Qvtarken\\Options";

inline constexpr char kOptionSingleInstance[] = "TrueIfSingleInstance";

// The value `name`, read without creating the key; nothing when the key or
// the value is missing, is not a REG_DWORD or cannot be read.
std::optional<uint32_t> ReadUserOption(const char* name);

// A boolean option: any value but 0 is true; `fallback` when it is missing.
bool ReadUserOptionFlag(const char* name, bool fallback);

} // namespace Qvt
