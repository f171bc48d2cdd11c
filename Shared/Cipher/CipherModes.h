// The four chaining modes, by the identifiers stored with an image:
//   0 ECB  every block on its own; no register
//   1 CBC  C = E(R ^ P);         the register ends as the last ciphertext block
//   2 CFB  C = E(R) ^ P, whole-block feedback; ends as the last ciphertext block
//   3 OFB  R = E(R), C = R ^ P;  ends as the last keystream block
// CFB and OFB use only the cipher's encryption. Encryption in CBC and CFB,
// and OFB, are left to a cipher that runs those chains itself (every block
// cipher does, keeping the register in the processor), and so is CBC
// decryption where the cipher has its own (AES). Otherwise decryption in CBC
// and CFB works chunk by chunk, handing the cipher many blocks at once; the
// result is that of the block-by-block definition, in place or not.
#pragma once

#include "Shared/Cipher/CipherMode.h"

namespace Qvt {

class CECBCipherMode final : public CCipherMode {
public:
    uint32_t GetIvsBufferSize() const override { return 0; }
    void Encrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length) override;
    void Decrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length) override;
};

// The modes whose decryption runs a chunk of blocks through the cipher at
// once keep that chunk here, so that output may overwrite input.
class CChunkedCipherMode : public CCipherMode {
public:
    ~CChunkedCipherMode() override;

protected:
    static constexpr uint32_t kChunkSize = 512;
    static_assert(kChunkSize % kMaxCipherBlockSize == 0);

    alignas(16) uint8_t mChunk[kChunkSize];
};

class CCBCCipherMode final : public CChunkedCipherMode {
public:
    void Encrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length) override;
    bool EncryptLanes(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t lanes, uint32_t laneBytes) override;
    void Decrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length) override;
};

class CCFBCipherMode final : public CChunkedCipherMode {
public:
    void Encrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length) override;
    void Decrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length) override;
};

class COFBCipherMode final : public CCipherMode {
public:
    void Encrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length) override;
    // The same keystream XOR: decryption is encryption.
    void Decrypt(uint8_t* ivs, uint8_t* out, const uint8_t* in, uint32_t length) override;
};

} // namespace Qvt
