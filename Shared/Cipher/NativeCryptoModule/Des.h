// DES (FIPS 46-3): the 8-byte-block cipher keyed by key-buffer bytes 0 to 7.
// The parity bit of each key byte is ignored, as PC-1 ignores it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qvt::NativeCrypto {

class CDes {
public:
    static constexpr size_t kBlockSize = 8;
    static constexpr size_t kKeySize = 8;

    CDes() = default;
    ~CDes();
    CDes(const CDes&) = delete;
    CDes& operator=(const CDes&) = delete;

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
    uint32_t mRoundKeys[32] = {}; // 16 rounds, two words each
};

} // namespace Qvt::NativeCrypto
