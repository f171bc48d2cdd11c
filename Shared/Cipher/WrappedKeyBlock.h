// The block in which a passphrase user keeps the image key: the key encrypted
// block by block under a key-encryption key derived from the passphrase, a
// check value that tells a wrong passphrase apart before the image key is
// touched, and the derivation's iteration count. User records in the control
// file carry it as it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Base/LittleEndian.h"

namespace Qvt {

struct WrappedKeyBlock {
    // The image key's first K bytes (K = the cipher's key size, a whole
    // number of blocks), each block encrypted on its own; zero after K.
    uint8_t wrappedKey[128];
    // The first block of the key-encryption key's own key, encrypted under
    // it; zero after one block.
    uint8_t checkValue[16];
    // Hash repetitions per 20-byte chunk of the derivation, little-endian.
    uint8_t iterationCount[2];
    uint8_t reserved[6]; // zero
};
static_assert(sizeof(WrappedKeyBlock) == 152);
static_assert(offsetof(WrappedKeyBlock, checkValue) == 128);
static_assert(offsetof(WrappedKeyBlock, iterationCount) == 144);
static_assert(offsetof(WrappedKeyBlock, reserved) == 146);

inline uint16_t GetIterationCount(const WrappedKeyBlock& block)
{
    return LoadLE16(block.iterationCount);
}

inline void SetIterationCount(WrappedKeyBlock& block, uint16_t count)
{
    StoreLE16(block.iterationCount, count);
}

} // namespace Qvt
