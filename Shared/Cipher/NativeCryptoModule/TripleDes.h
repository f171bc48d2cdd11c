// Triple DES, encrypt-decrypt-encrypt with three independent keys:
// C = E3(D2(E1(P))), where key 1 is key-buffer bytes 0 to 7, key 2 bytes 8 to
// 15 and key 3 bytes 16 to 23. With three equal keys it is single DES.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qvt::NativeCrypto {

class CTripleDes {
public:
    static constexpr size_t kBlockSize = 8;
    static constexpr size_t kKeySize = 24;

    CTripleDes() = default;
    ~CTripleDes();
    CTripleDes(const CTripleDes&) = delete;
    CTripleDes& operator=(const CTripleDes&) = delete;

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
    uint32_t mRoundKeys[3][32] = {}; // per DES key: 16 rounds, two words each
};

} // namespace Qvt::NativeCrypto
