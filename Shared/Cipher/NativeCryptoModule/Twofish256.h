// Twofish with a 256-bit key, 16 rounds, byte order as published: the
// primitive behind the Twofish cipher class. Key setup folds the q
// permutations, the key-dependent S-boxes and the MDS matrix into four word
// tables, so a block costs only table lookups and additions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Shared/Cipher/NativeCryptoModule/BlockChains.h"

namespace Qvt::NativeCrypto {

class CTwofish256 {
public:
    static constexpr size_t kBlockSize = 16;
    static constexpr size_t kKeySize = 32;
    static constexpr int kRounds = 16;

    CTwofish256() = default;
    ~CTwofish256();
    CTwofish256(const CTwofish256&) = delete;
    CTwofish256& operator=(const CTwofish256&) = delete;

    // Keys the cipher with key bytes 0 to 31 of the key buffer.
    void SetKey(const uint8_t* keyBuffer);

    // Each of `blockCount` 16-byte blocks on its own; out may equal in.
    void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const;
    void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount) const;

    // CBC (C = E(chain ^ P)) and CFB (C = E(chain) ^ P) encryption of
    // `blockCount` blocks, and OFB (chain = E(chain), C = chain ^ P, its own
    // inverse); `chain` ends as the last ciphertext block (OFB: keystream
    // block), and out may equal in.
    void EncryptCbc(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const;
    void EncryptCfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const;
    void EncryptOfb(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const;

private:
    uint32_t G(uint32_t x) const;
    uint32_t GRotated(uint32_t x) const;
    template <size_t kBlocks>
    void EncryptWords(TLe32x4Block (&x)[kBlocks]) const;
    template <size_t kBlocks>
    void EncryptLanes(const uint8_t* in, uint8_t* out) const;
    template <size_t kBlocks>
    void DecryptLanes(const uint8_t* in, uint8_t* out) const;
    template <EChain kChain>
    void EncryptChainWords(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const;

    // K0 to K39: input whitening, output whitening, two per round.
    uint32_t mSubkeys[8 + 2 * kRounds] = {};
    // g(X) is the XOR of mSBox[i][byte i of X]: the key-dependent S-box of
    // byte i followed by column i of the MDS matrix.
    uint32_t mSBox[4][256] = {};
};

} // namespace Qvt::NativeCrypto
