// Little-endian word access for the cipher primitives. Each algorithm fixes
// how its key and block bytes map to 32-bit words; these helpers say it the
// same way on every host.
#pragma once

#include <cstdint>

namespace Qvt::NativeCrypto {

// Bytes p[0..3] as a word, p[0] the least significant.
inline uint32_t LoadLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace Qvt::NativeCrypto
