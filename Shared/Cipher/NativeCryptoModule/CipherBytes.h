// Byte-order loads and stores for the block-cipher primitives, and the wipe
// that every key schedule gets when its object dies. The primitives read and
// write blocks and keys only through these, so each one's byte order is
// visible at a glance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Shared/Common/QvtMemory.h"

namespace Qvt::NativeCrypto {

using Qvt::WipeMemory;

inline uint32_t LoadBe32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline uint32_t LoadLe32(const uint8_t* p)
{
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
}

inline uint16_t LoadBe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline void StoreBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void StoreLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void StoreBe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Overwrites key material with zeros in a way the optimiser may not drop as
// a dead store.
inline void WipeSecret(void* p, size_t bytes)
{
    WipeMemory(p, bytes);
}

} // namespace Qvt::NativeCrypto
