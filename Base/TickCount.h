// The millisecond tick count of the system, widened to 64 bits. It seeds the
// random pool, masks secure strings, times the passphrase key derivation and
// gives new FAT volumes their serial number.
#pragma once

#include <cstdint>

namespace Qvt {

// The platform's 32-bit tick count (milliseconds since boot) as an unsigned
// 64-bit value: it wraps to 0 with the 32-bit count, about every 49.7 days.
uint64_t GetSystemTickCount();

} // namespace Qvt
