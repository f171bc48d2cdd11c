// IDEA: the 8-byte-block cipher with a 128-bit key from key-buffer bytes 0 to
// 15, eight rounds and the output transformation, the block as four 16-bit
// big-endian words. Key setup prepares both subkey sets, so decryption runs
// the same rounds as encryption.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qvt::NativeCrypto {

class CIdea {
public:
    static constexpr size_t kBlockSize = 8;
    static constexpr size_t kKeySize = 16;

    CIdea() = default;
    ~CIdea();
    CIdea(const CIdea&) = delete;
    CIdea& operator=(const CIdea&) = delete;

    // Reads kKeySize bytes.
    void SetKey(const uint8_t* keyBuffer);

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
    static constexpr int kSubkeyCount = 52; // six per round, four at the end

    uint16_t mEncryptKeys[kSubkeyCount] = {};
    uint16_t mDecryptKeys[kSubkeyCount] = {};
};

} // namespace Qvt::NativeCrypto
