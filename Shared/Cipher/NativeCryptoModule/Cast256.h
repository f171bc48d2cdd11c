// CAST-256 with a 256-bit key: the primitive behind the CAST-256 cipher
// class. It departs from the published algorithm in one point that stored
// images depend on: key words and block words are read and written
// little-endian (byte 4i is the least significant byte of word i).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qvt::NativeCrypto {

class CCast256 {
public:
    static constexpr size_t kBlockSize = 16;
    static constexpr size_t kKeySize = 32;
    static constexpr int kQuadRounds = 12;

    CCast256() = default;
    ~CCast256();
    CCast256(const CCast256&) = delete;
    CCast256& operator=(const CCast256&) = delete;

    // Keys the cipher with key bytes 0 to 31 of the key buffer, taken as
    // eight little-endian words.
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
    // Round j of quad-round i uses masking key mMask[4i + j] and rotation
    // key mRotate[4i + j] (5 bits).
    uint32_t mMask[4 * kQuadRounds] = {};
    uint8_t mRotate[4 * kQuadRounds] = {};
};

} // namespace Qvt::NativeCrypto
