// The keyed cipher the rest of the system holds: a cipher and a chaining mode
// chosen by identifier, one key and one 16-byte IV. It encrypts image data in
// 512-byte sectors, each sector chained from its own IV derived from the
// sector number, so sectors can be processed in any order and grouping. It
// also makes new image keys and moves the key in the 144-byte CipherKeyExport
// that the mount command carries to the driver, whose own context must derive
// the same sector IVs. Passphrase users keep its key wrapped under a
// passphrase (CipherContextKeyWrap.cpp).
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Shared/Cipher/Cipher.h"
#include "Shared/Cipher/CipherMode.h"
#include "Shared/Cipher/WrappedKeyBlock.h"

namespace Qvt {

// The sector unit of sector encryption; every cipher's block size divides it.
inline constexpr uint32_t CIPHER_BLOCK_SIZE = 512;

class CCipherContext : public CErrorState {
public:
    // Not initialised.
    CCipherContext() = default;
    // Init; its result is kept in the object, which the caller tests.
    CCipherContext(int32_t cipherId, int32_t modeId);
    ~CCipherContext();
    CCipherContext(const CCipherContext&) = delete;
    // Assign; its result is kept in the object.
    CCipherContext& operator=(const CCipherContext& other);

    // Makes the cipher and mode through the cipher factory: -99966 for an
    // identifier the build does not register, -99998 when memory runs out.
    // On failure the context stays not initialised.
    CErrorState Init(int32_t cipherId, int32_t modeId);
    // Back to not initialised; the mode, the cipher and the key go.
    void Uninit();
    // Takes other's key and IV (and, when this context is not initialised,
    // other's cipher and mode first). -99975 when other is not initialised
    // or has no key. An initialised context keeps its own cipher and mode.
    CErrorState Assign(const CCipherContext& other);

    bool IsInitialized() const { return mInitialized; }
    int32_t CipherId() const { return mCipherId; }
    int32_t ModeId() const { return mModeId; }
    bool IsKeyAttached() const;

    // The cipher's sizes.
    uint32_t GetEncryptSize() const;
    uint32_t GetDecryptSize() const;
    uint32_t GetKeySize() const;
    // Bytes of random input that key generation takes: the key size.
    uint32_t GetKeyMaterialSize() const { return GetKeySize(); }
    uint32_t GetIVSize() const;
    uint32_t GetKeyExportSize() const;

    // n rounded up to a whole number of sectors.
    uint32_t RoundUpToCipherBlock(uint32_t n) const;

    // 128 key bytes and 16 IV bytes. Always succeeds.
    CErrorState AttachKey(const uint8_t* key, const uint8_t* iv);
    void GetKey(uint8_t* key) const; // 128 bytes
    void GetIV(uint8_t* iv) const;   // 16 bytes

    // The bare cipher over whole blocks: no mode, no IV (key wrapping uses
    // it). Always succeeds.
    CErrorState Encrypt(uint8_t* out, const uint8_t* in, uint32_t blocks) const;
    CErrorState Decrypt(uint8_t* out, const uint8_t* in, uint32_t blocks) const;

    // `count` sectors of CIPHER_BLOCK_SIZE (blockSize must be that) from in to
    // out, sector firstSector + k at offset 512 k, each through the mode from
    // its own sector IV; out may equal in. Allocates nothing; always succeeds.
    CErrorState EncryptSectors(uint64_t firstSector, uint32_t blockSize, uint8_t* out,
                               const uint8_t* in, uint32_t count);
    CErrorState DecryptSectors(uint64_t firstSector, uint32_t blockSize, uint8_t* out,
                               const uint8_t* in, uint32_t count);

    // The CipherKeyExport (key buffer, then IV): -99980 under 144 bytes.
    CErrorState ExportKey(uint8_t* buffer, uint32_t size) const;
    // From a CipherKeyExport; null or under 144 bytes is -99980, nothing
    // changed. No key is needed beforehand.
    CErrorState ImportKey(const uint8_t* buffer, uint32_t size);

    // A new key: the first GetKeySize() bytes of randomData1, encrypted twice
    // block by block under the key randomData2, with the caller's IV. -99980
    // when size is below the key size.
    CErrorState GenerateKey(const uint8_t* randomData1, const uint8_t* randomData2, uint32_t size,
                            const uint8_t* iv);

    // Sets the sector IV buffer for a sector from the attached IV.
    void MakeSectorIV(uint64_t sector);
    // The sector IV of `sector` (outSize bytes) from an IV of ivSize bytes (0,
    // 8 or 16). Byte i takes IV word (i * sector mod 2^64) mod (ivSize / 4),
    // little-endian, mixed three times with the sector's low 32 bits. Sector
    // IVs thus repeat every 256 sectors and depend only on IV bytes 0, 4, 8
    // and 12 — the stored format. Without an IV the sector IV is all zeros.
    static void MakeSectorIV(uint64_t sector, const uint8_t* iv, uint32_t ivSize, uint8_t* out,
                             uint32_t outSize);

    // Passphrase key wrapping. A passphrase is the NUL-terminated code page
    // 936 bytes of the text (PassphraseFromUtf8, PassphraseBytes.h).

    // Derives a key of this context's key size from the passphrase and the
    // first GetIVSize() bytes of the 16-byte salt, in chunks of 20 bytes,
    // each hashing `count` repetitions, and attaches it to `pCipher` with the
    // salt as IV. With `measure` the count is measured instead (as many
    // repetitions as this machine hashes in 500 ms, at most 10000) and
    // returned. -99998 when memory runs out.
    CErrorState DeriveKeyEncryptionKey(const char* passphrase, const uint8_t* pSalt,
                                       CCipher* pCipher, uint16_t& count, bool measure) const;
    // Wraps this context's key under the passphrase, with its IV as salt and
    // a measured count. On failure the block is untouched or all zero.
    CErrorState WrapKey(const char* passphrase, WrappedKeyBlock& block) const;
    // Takes the key of a block wrapped under the passphrase, with the 16-byte
    // salt as IV. A wrong passphrase (or a changed count) is -99940 and
    // leaves the context as it was.
    CErrorState UnwrapKey(const char* passphrase, const uint8_t* pSalt,
                          const WrappedKeyBlock& block);

private:
    CCipher* Cipher() const;
    template <bool kEncrypt>
    void ProcessSectors(uint64_t firstSector, uint32_t blockSize, uint8_t* out,
                        const uint8_t* in, uint32_t count);

    bool mInitialized = false;
    int32_t mCipherId = 0;
    int32_t mModeId = 0;
    // The current sector's IV, then the mode's chaining register while that
    // sector is processed; mSectorIVSize bytes are in use (0 for ECB).
    uint8_t mSectorIV[kMaxCipherBlockSize] = {};
    uint32_t mSectorIVSize = 0;
    CCipherMode* mCipherMode = nullptr;
};

} // namespace Qvt
