// AES (FIPS-197) with a 256-bit key: the primitive behind the AES cipher
// class. Blocks go through the CPU's AES instructions where the CPU has them
// and through 32-bit lookup tables otherwise; both paths give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Shared/Cipher/NativeCryptoModule/BlockChains.h"

namespace Qvt::NativeCrypto {

class CAes256 {
public:
    static constexpr size_t kBlockSize = 16;
    static constexpr size_t kKeySize = 32;
    static constexpr int kRounds = 14;

    CAes256();
    ~CAes256();
    CAes256(const CAes256&) = delete;
    CAes256& operator=(const CAes256&) = delete;

    // Expands key bytes 0 to 31 of the key buffer into the encryption round
    // keys and the round keys of the equivalent inverse cipher.
    void SetKey(const uint8_t* keyBuffer);

    // Each of `blockCount` 16-byte blocks on its own; out may equal in.
    void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const;
    void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const;

    // CBC and CFB encryption of `blockCount` blocks with the 16-byte chaining
    // value `chain`, which ends as the last ciphertext block, and OFB, which
    // is its own inverse and leaves the last keystream block; out may equal
    // in. The chain stays in a register from block to block.
    //   CBC: C = E(chain ^ P)     CFB: C = E(chain) ^ P
    //   OFB: chain = E(chain), C = chain ^ P
    void EncryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const;
    void EncryptCfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const;
    void EncryptOfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const;

    // CBC encryption of `lanes` separate chains of laneBytes (a multiple of
    // 16) each: chain j starts at in + j * laneBytes with the 16-byte chaining
    // value at ivs + 16 j, which ends as its last ciphertext block; out may
    // equal in. With the AES instructions eight chains run side by side, so
    // a run of sectors encrypts at the speed of blocks that do not wait for
    // each other.
    void EncryptCbcLanes(uint8_t* ivs, const uint8_t* in, uint8_t* out, size_t lanes, size_t laneBytes) const;

    // CBC decryption, P = D(C) ^ the ciphertext block before (`chain` for
    // the first, which ends as the last ciphertext block); out may equal in.
    // The blocks do not wait for each other: with the AES instructions eight
    // run side by side.
    void DecryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const;

    // Whether this CPU offers the AES instructions (checked once). An object
    // uses them when the CPU has them and LimitCpuFeatures (CpuFeatures.h)
    // allowed them when it was made.
    static bool CpuHasAesInstructions();
    bool UsesAesInstructions() const { return mUseAesInstructions; }
    // Test hook: keeps this object on the table path even on a CPU with the
    // AES instructions, so that one machine checks both paths.
    void ForceTablePath() { mUseAesInstructions = false; }

private:
    template <EChain kChain>
    void RunChain(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const;

    static constexpr size_t kRoundKeyWords = 4 * (kRounds + 1);

    // Round keys as little-endian words: word i is bytes 4i to 4i + 3 of the
    // standard's key schedule, byte 4i the least significant. On a
    // little-endian CPU their memory is therefore the standard's byte
    // string, which is what the AES instructions load.
    uint32_t mEncKeys[kRoundKeyWords] = {};
    // Decryption round keys in the order they are applied: the encryption
    // keys of round 14 down to 0, rounds 13 to 1 through InvMixColumns.
    uint32_t mDecKeys[kRoundKeyWords] = {};
    bool mUseAesInstructions;
};

} // namespace Qvt::NativeCrypto
