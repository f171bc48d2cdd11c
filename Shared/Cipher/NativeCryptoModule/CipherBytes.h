// Byte-order loads and stores for the block-cipher primitives, a word's bytes,
// and the wipe that every key schedule gets when its object dies. The
// primitives read and write blocks and keys only through these, so each one's
// byte order is visible at a glance.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Base/QvtMemory.h"

namespace Qvt::NativeCrypto {

using Qvt::WipeMemory;

// Whole-word copies, byte-swapped where the order differs from the CPU's,
// so that each load and store is one instruction.
inline uint32_t FromLittleEndian(uint32_t v)
{
    return std::endian::native == std::endian::little ? v : __builtin_bswap32(v);
}

inline uint32_t FromBigEndian(uint32_t v)
{
    return std::endian::native == std::endian::big ? v : __builtin_bswap32(v);
}

inline uint32_t LoadBe32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return FromBigEndian(v);
}

inline uint32_t LoadLe32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return FromLittleEndian(v);
}

inline uint16_t LoadBe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline void StoreBe32(uint8_t* p, uint32_t v)
{
    v = FromBigEndian(v);
    std::memcpy(p, &v, sizeof v);
}

inline void StoreLe32(uint8_t* p, uint32_t v)
{
    v = FromLittleEndian(v);
    std::memcpy(p, &v, sizeof v);
}

inline void StoreBe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Byte i of a word, counted from its least significant end.
constexpr uint32_t Byte(uint32_t word, int i)
{
    return (word >> (8 * i)) & 0xFF;
}

// Overwrites key material with zeros in a way the optimiser may not drop as
// a dead store.
inline void WipeSecret(void* p, size_t bytes)
{
    WipeMemory(p, bytes);
}

} // namespace Qvt::NativeCrypto
