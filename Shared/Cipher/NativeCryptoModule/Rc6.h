// RC6-32/20/b as published (32-bit words, 20 rounds, little-endian key and
// block words): the primitive behind the RC6 cipher class. The key length b
// is an argument; the image format keys RC6 with the first 4 bytes of the
// key buffer only (kImageKeyBytes), a 32-bit key that stored images need.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qvt::NativeCrypto {

class CRc6 {
public:
    static constexpr size_t kBlockSize = 16;
    static constexpr int kRounds = 20;
    static constexpr size_t kMaxKeyBytes = 255;
    // What the cipher class passes as b: only key bytes 0 to 3 key it.
    static constexpr size_t kImageKeyBytes = 4;

    CRc6() = default;
    ~CRc6();
    CRc6(const CRc6&) = delete;
    CRc6& operator=(const CRc6&) = delete;

    // Keys the cipher with the first `keyBytes` bytes at `key` (b, at most
    // kMaxKeyBytes).
    void SetKey(const uint8_t* key, size_t keyBytes);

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
    // S[0] to S[43]: two whitening words each side and two per round.
    uint32_t mS[2 * kRounds + 4] = {};
};

} // namespace Qvt::NativeCrypto
