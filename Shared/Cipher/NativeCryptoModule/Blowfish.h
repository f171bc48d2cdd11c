// Blowfish (Schneier, 1993): 16 rounds on two big-endian 32-bit halves (left =
// bytes 0 to 3), P-array and S-boxes started from the hexadecimal digits of
// pi. Key setup takes the key length; the cipher class passes 32 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Shared/Cipher/NativeCryptoModule/BlockChains.h"

namespace Qvt::NativeCrypto {

class CBlowfish {
public:
    static constexpr size_t kBlockSize = 8;
    static constexpr size_t kKeySize = 32;     // what the image format uses
    static constexpr size_t kMaxKeyBytes = 56; // the algorithm's limit

    CBlowfish() = default;
    ~CBlowfish();
    CBlowfish(const CBlowfish&) = delete;
    CBlowfish& operator=(const CBlowfish&) = delete;

    // Reads `keyBytes` bytes (1 to kMaxKeyBytes), cycled over the P-array four
    // bytes per entry, big-endian.
    void SetKey(const uint8_t* key, size_t keyBytes);

    // `blockCount` blocks, each on its own; `out` may equal `in`.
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
    uint32_t F(uint32_t x) const;
    template <bool kDecrypt, size_t N>
    void CryptWords(uint32_t (&l)[N], uint32_t (&r)[N]) const;
    template <bool kDecrypt, size_t N>
    void CryptGroup(const uint8_t* in, uint8_t* out) const;
    template <EChain kChain>
    void EncryptChainWords(uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blockCount) const;

    uint32_t mP[18] = {};
    uint32_t mS[4][256] = {};
};

} // namespace Qvt::NativeCrypto
