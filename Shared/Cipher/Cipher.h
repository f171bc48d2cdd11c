// The block cipher behind every encrypted image: a 128-byte key buffer and a
// 16-byte IV that travel together (key export, key wrapping), the algorithm's
// key setup, and encryption of whole blocks, each block on its own. A chaining
// mode (CipherMode.h) owns one cipher; the cipher factory makes both by
// identifier, and the concrete classes are in Ciphers.h.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"

namespace Qvt {

namespace Crypto {

// The key buffer every cipher carries. The algorithm reads its first
// GetKeySize() bytes; the rest travels with the key and means nothing.
struct SymmetricKey {
    uint8_t bytes[128];
};
static_assert(sizeof(SymmetricKey) == 128);

} // namespace Crypto

inline constexpr uint32_t kCipherKeySize = sizeof(Crypto::SymmetricKey);
inline constexpr uint32_t kCipherIVSize = 16;
inline constexpr uint32_t kMaxCipherBlockSize = 16;

// CipherKeyExport: the key buffer at offset 0, then the IV at offset 128. The
// mount command carries it to the driver.
inline constexpr uint32_t kCipherKeyExportSize = kCipherKeySize + kCipherIVSize;
static_assert(kCipherKeyExportSize == 144);

// Its objects live in secret memory (QvtMemory.h), key schedule and all.
class CCipher : public CErrorState, public CSecretHeapObject {
public:
    CCipher() = default;
    // Wipes the key buffer and the IV; each class wipes its key schedule.
    virtual ~CCipher();
    CCipher(const CCipher&) = delete;
    CCipher& operator=(const CCipher&) = delete;

    bool IsKeyAttached() const { return mKeyAttached; }

    // Copies all 128 key bytes and all 16 IV bytes, then runs the algorithm's
    // key setup. A second call replaces key, IV and schedule.
    void AttachKey(const uint8_t* key, const uint8_t* iv);

    const uint8_t* GetKey() const { return mKey.bytes; }
    // The cipher never reads it; the cipher context derives sector IVs from
    // it. Ciphers with an 8-byte IV use its first 8 bytes.
    const uint8_t* GetIV() const { return mIV; }

    // Bytes per block (equal in both directions), key bytes and IV bytes.
    virtual uint32_t GetEncryptSize() const = 0;
    virtual uint32_t GetDecryptSize() const = 0;
    virtual uint32_t GetKeySize() const = 0;
    virtual uint32_t GetIVSize() const = 0;
    uint32_t GetKeyExportSize() const { return kCipherKeyExportSize; }

    // `blocks` whole blocks from in to out, each on its own; out may equal in.
    virtual void Encrypt(uint8_t* out, const uint8_t* in, uint32_t blocks) const = 0;
    virtual void Decrypt(uint8_t* out, const uint8_t* in, uint32_t blocks) const = 0;

    // CBC and CFB encryption and OFB of whole blocks through the chaining
    // register `ivs` (see CipherModes.h), for a cipher that can keep the
    // register in the processor from block to block, and CBC decryption for
    // one that runs many blocks side by side. False, with nothing done, when
    // the cipher leaves the chain to the mode.
    virtual bool EncryptCbc(uint8_t*, uint8_t*, const uint8_t*, uint32_t) const { return false; }
    virtual bool EncryptCfb(uint8_t*, uint8_t*, const uint8_t*, uint32_t) const { return false; }
    virtual bool EncryptOfb(uint8_t*, uint8_t*, const uint8_t*, uint32_t) const { return false; }
    // CBC encryption of `lanes` chains of laneBytes each side by side, chain j
    // at in + j * laneBytes with its IV at ivs + j * the block size (see
    // CAes256::EncryptCbcLanes); false when the cipher has no such call.
    virtual bool EncryptCbcLanes(uint8_t*, uint8_t*, const uint8_t*, uint32_t, uint32_t) const { return false; }
    virtual bool DecryptCbc(uint8_t*, uint8_t*, const uint8_t*, uint32_t) const { return false; }

    // Writes the CipherKeyExport; -99980 when the buffer is under 144 bytes.
    CErrorState ExportKey(uint8_t* buffer, uint32_t sizeBuffer) const;
    // Attaches the key and IV of a CipherKeyExport. The buffer comes with the
    // mount command: null or under 144 bytes is -99980, nothing changed.
    CErrorState ImportKey(const uint8_t* buffer, uint32_t sizeBuffer);

protected:
    // The algorithm's key setup over the attached key buffer.
    virtual void SetupKey(const uint8_t* key) = 0;

private:
    bool mKeyAttached = false;
    Crypto::SymmetricKey mKey;
    uint8_t mIV[kCipherIVSize];
};

} // namespace Qvt
