/*
 * Wraps a chaining mode and its cipher, made by the cipher factory from a cipher and a mode
 * identifier, and encrypts or decrypts disk sectors, each under its own IV derived from the
 * cipher's IV and the sector number. Init must succeed before most calls; IsKeyAttached also
 * answers on an uninitialized context. A key comes from AttachKey, ImportKey, GenerateKey or
 * assignment from a keyed context. Sector calls rebuild the shared mSectorIV register for each
 * sector and hand it to the mode, batching encryption into lanes where the mode allows. Uninit
 * deletes the mode and wipes the register.
 */
#include "Shared/Cipher/CipherContext.h"

#include <algorithm>
#include <cstring>

#include "Base/QvtAssert.h"
#include "Base/QvtMemory.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/SecureObject.h"

namespace Qvt {

CCipherContext::CCipherContext(int32_t cipherId, int32_t modeId)
{
    // A failed Init leaves the context uninitialized with the error recorded, so the destructor
    // skips Uninit.
    SetErrorState(Init(cipherId, modeId));
}

CCipherContext::~CCipherContext()
{
    if (IsInitialized())
        Uninit();
}

CCipherContext& CCipherContext::operator=(const CCipherContext& other)
{
    SetErrorState(Assign(other));
    return *this;
}

CErrorState CCipherContext::Init(int32_t cipherId, int32_t modeId)
{
    QVT_ASSERT(!IsInitialized());
    const CCipherFactory* factory = CCipherFactory::Instance();
    QVT_ASSERT(factory);
    CCipherMode* mode = nullptr;
    const CErrorState error = factory->CreateCipherMode(modeId, cipherId, &mode);
    if (error.IsError())
        return error;
    // The register's size comes from the mode, not the cipher; 0 means the mode takes none, and
    // MakeSectorIV then writes nothing.
    mSectorIVSize = mode->GetIvsBufferSize();
    QVT_ASSERT(mSectorIVSize <= sizeof mSectorIV);
    // Zeros, so that a chaining mode over a cipher without an IV starts from
    // a defined register.
    std::memset(mSectorIV, 0, sizeof mSectorIV);
    mCipherMode = mode;
    mCipherId = cipherId;
    mModeId = modeId;
    mInitialized = true;
    return {};
}

void CCipherContext::Uninit()
{
    QVT_ASSERT(IsInitialized());
    mInitialized = false;
    mCipherId = 0;
    mModeId = 0;
    // The mode is owned here and owns the cipher, so this also ends the cipher and its key.
    delete mCipherMode;
    mCipherMode = nullptr;
    WipeMemory(mSectorIV, sizeof mSectorIV);
    mSectorIVSize = 0;
}

CErrorState CCipherContext::Assign(const CCipherContext& other)
{
    if (&other == this)
        return {};
    // Both checks are needed because the key travels through the other's ExportKey, which asserts
    // a key is attached.
    if (!other.IsInitialized() || !other.IsKeyAttached())
        return CErrorState(eQvtError_InvalidArgument);
    // A context that is already initialized keeps its own mode and cipher and takes only the key
    // and IV.
    if (!IsInitialized()) {
        const CErrorState error = Init(other.CipherId(), other.ModeId());
        if (error.IsError())
            return error;
    }
    uint8_t keyExport[kCipherKeyExportSize];
    CErrorState error = other.ExportKey(keyExport, sizeof keyExport);
    if (error.IsntError())
        error = ImportKey(keyExport, sizeof keyExport);
    // Wiped on every path once the export was attempted, so the key bytes do not stay on the
    // stack.
    WipeMemory(keyExport, sizeof keyExport);
    return error;
}

CCipher* CCipherContext::Cipher() const
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(mCipherMode->Cipher() != nullptr);
    return mCipherMode->Cipher();
}

bool CCipherContext::IsKeyAttached() const
{
    return mCipherMode != nullptr && mCipherMode->Cipher() != nullptr &&
           mCipherMode->Cipher()->IsKeyAttached();
}

uint32_t CCipherContext::GetEncryptSize() const
{
    return Cipher()->GetEncryptSize();
}

uint32_t CCipherContext::GetDecryptSize() const
{
    return Cipher()->GetDecryptSize();
}

uint32_t CCipherContext::GetKeySize() const
{
    return Cipher()->GetKeySize();
}

uint32_t CCipherContext::GetIVSize() const
{
    return Cipher()->GetIVSize();
}

uint32_t CCipherContext::GetKeyExportSize() const
{
    return Cipher()->GetKeyExportSize();
}

uint32_t CCipherContext::RoundUpToCipherBlock(uint32_t n) const
{
    QVT_ASSERT(0 == CIPHER_BLOCK_SIZE % GetEncryptSize());
    QVT_ASSERT(n <= UINT32_MAX - (CIPHER_BLOCK_SIZE - 1));
    // Rounds n up to a multiple of CIPHER_BLOCK_SIZE: 0 stays 0, and CIPHER_BLOCK_SIZE + 1 becomes
    // twice CIPHER_BLOCK_SIZE; the assert keeps n + CIPHER_BLOCK_SIZE - 1 from wrapping.
    return (n + CIPHER_BLOCK_SIZE - 1) / CIPHER_BLOCK_SIZE * CIPHER_BLOCK_SIZE;
}

CErrorState CCipherContext::AttachKey(const uint8_t* key, const uint8_t* iv)
{
    Cipher()->AttachKey(key, iv);
    return {};
}

void CCipherContext::GetKey(uint8_t* key) const
{
    QVT_ASSERT(IsKeyAttached());
    std::memcpy(key, Cipher()->GetKey(), kCipherKeySize);
}

void CCipherContext::GetIV(uint8_t* iv) const
{
    QVT_ASSERT(IsKeyAttached());
    std::memcpy(iv, Cipher()->GetIV(), kCipherIVSize);
}

CErrorState CCipherContext::Encrypt(uint8_t* out, const uint8_t* in, uint32_t blocks) const
{
    QVT_ASSERT(IsKeyAttached());
    QVT_ASSERT(out && in);
    Cipher()->Encrypt(out, in, blocks);
    return {};
}

CErrorState CCipherContext::Decrypt(uint8_t* out, const uint8_t* in, uint32_t blocks) const
{
    QVT_ASSERT(IsKeyAttached());
    QVT_ASSERT(out && in);
    Cipher()->Decrypt(out, in, blocks);
    return {};
}

template <bool kEncrypt>
void CCipherContext::ProcessSectors(uint64_t firstSector, uint32_t blockSize, uint8_t* out,
                                    const uint8_t* in, uint32_t count)
{
    QVT_ASSERT(IsKeyAttached());
    QVT_ASSERT(out && in);
    QVT_ASSERT(blockSize == CIPHER_BLOCK_SIZE);
    uint32_t k = 0;
    // Encryption: runs of sectors side by side where the mode and cipher can,
    // each with its own IV; the same bytes as one sector at a time.
    if (kEncrypt && count > 1 && mSectorIVSize != 0) {
        constexpr uint32_t kLanes = 8;
        uint8_t ivs[kLanes * kMaxCipherBlockSize];
        const uint32_t ivSize = mSectorIVSize;
        // Runs while at least two sectors remain: count 10 does 8 lanes and then 2, while count 9
        // does 8 and leaves the last sector to the loop below.
        while (count - k > 1) {
            const uint32_t lanes = std::min(count - k, kLanes);
            for (uint32_t j = 0; j < lanes; ++j) {
                MakeSectorIV(firstSector + k + j);
                std::memcpy(ivs + j * ivSize, mSectorIV, ivSize);
            }
            const size_t offset = size_t{k} * CIPHER_BLOCK_SIZE;
            // False when the mode or cipher has no lane call; the sectors from k on then go one at
            // a time below.
            if (!mCipherMode->EncryptLanes(ivs, out + offset, in + offset, lanes, CIPHER_BLOCK_SIZE))
                break;
            k += lanes;
        }
        WipeMemory(ivs, sizeof ivs);
    }
    for (; k < count; ++k) {
        // The register is rebuilt for every sector, so what the mode leaves in it after one sector
        // never chains into the next.
        MakeSectorIV(firstSector + k);
        const size_t offset = size_t{k} * CIPHER_BLOCK_SIZE;
        if constexpr (kEncrypt)
            mCipherMode->Encrypt(mSectorIV, out + offset, in + offset, CIPHER_BLOCK_SIZE);
        else
            mCipherMode->Decrypt(mSectorIV, out + offset, in + offset, CIPHER_BLOCK_SIZE);
    }
}

CErrorState CCipherContext::EncryptSectors(uint64_t firstSector, uint32_t blockSize, uint8_t* out,
                                           const uint8_t* in, uint32_t count)
{
    ProcessSectors<true>(firstSector, blockSize, out, in, count);
    return {};
}

CErrorState CCipherContext::DecryptSectors(uint64_t firstSector, uint32_t blockSize, uint8_t* out,
                                           const uint8_t* in, uint32_t count)
{
    ProcessSectors<false>(firstSector, blockSize, out, in, count);
    return {};
}

CErrorState CCipherContext::ExportKey(uint8_t* buffer, uint32_t size) const
{
    QVT_ASSERT(IsKeyAttached());
    return Cipher()->ExportKey(buffer, size);
}

CErrorState CCipherContext::ImportKey(const uint8_t* buffer, uint32_t size)
{
    return Cipher()->ImportKey(buffer, size);
}

CErrorState CCipherContext::GenerateKey(const uint8_t* randomData1, const uint8_t* randomData2,
                                        uint32_t size, const uint8_t* iv)
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(randomData1);
    QVT_ASSERT(randomData2);
    const uint32_t keySize = GetKeySize();
    if (size < keySize)
        return CErrorState(eQvtError_BufferTooSmall);

    CSecureObject<Crypto::SymmetricKey> key;
    if (key.IsError())
        return key.ErrorState();
    // A second context over the same cipher in ECB mode turns the random bytes into the key.
    CCipherContext keyCipher(CipherId(), ECB_MODE);
    if (keyCipher.IsError())
        return keyCipher.ErrorState();

    // The bytes after the key leave with every export: keep them zero.
    std::memset(key->bytes, 0, sizeof key->bytes);
    std::memcpy(key->bytes, randomData2, keySize);
    // The cipher copies the whole buffer here, so overwriting key->bytes next leaves keyCipher
    // keyed with randomData2.
    CErrorState error = keyCipher.AttachKey(key->bytes, iv);
    std::memcpy(key->bytes, randomData1, keySize);
    // Whole blocks of the key: a 32-byte key with 16-byte blocks is 2 blocks. Only those bytes are
    // encrypted, and the zeroed tail is not.
    const uint32_t blocks = keySize / GetEncryptSize();
    if (error.IsntError())
        error = keyCipher.Encrypt(key->bytes, key->bytes, blocks);
    if (error.IsntError())
        error = keyCipher.Encrypt(key->bytes, key->bytes, blocks);
    // randomData1, encrypted twice under randomData2, becomes the key, together with the caller's
    // iv.
    return error.IsError() ? error : AttachKey(key->bytes, iv);
}

void CCipherContext::MakeSectorIV(uint64_t sector)
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(mCipherMode != nullptr);
    QVT_ASSERT(IsKeyAttached());
    const CCipher* cipher = Cipher();
    MakeSectorIV(sector, cipher->GetIV(), cipher->GetIVSize(), mSectorIV, mSectorIVSize);
}

void CCipherContext::MakeSectorIV(uint64_t sector, const uint8_t* iv, uint32_t ivSize,
                                  uint8_t* out, uint32_t outSize)
{
    if (outSize == 0)
        return;
    // A cipher without an IV gives an all-zero register, the same start that Init sets.
    if (ivSize == 0) {
        std::memset(out, 0, outSize);
        return;
    }
    QVT_ASSERT(ivSize == 8 || ivSize == 16);
    // Byte i takes IV word j = (i * sector mod 2^64) mod wordCount. With 2
    // or 4 words, which divide 2^64, that is the product's low bits; and
    // each word gives one byte whatever i is, so the (at most four) bytes
    // are mixed first.
    const uint32_t wordCount = ivSize / 4;
    // Only the low 32 bits of the sector enter the mixing; each word takes three rounds of w ^= (w
    // ^ low)².
    const uint32_t low = static_cast<uint32_t>(sector);
    uint8_t mixed[4];
    for (uint32_t j = 0; j < wordCount; ++j) {
        const uint8_t* word = iv + 4 * j;
        uint32_t w = word[0] | word[1] << 8 | word[2] << 16 | uint32_t{word[3]} << 24;
        for (int round = 0; round < 3; ++round) {
            const uint32_t x = w ^ low;
            w ^= x * x;
        }
        mixed[j] = static_cast<uint8_t>(w);
    }
    // With 4 words and sector 3, bytes 0 to 3 take mixed[0], mixed[3], mixed[2] and mixed[1], then
    // repeat; sector 2 alternates mixed[0] and mixed[2]; sector 0 fills every byte with mixed[0].
    for (uint32_t i = 0; i < outSize; ++i)
        out[i] = mixed[(i * sector) & (wordCount - 1)];
}

} // namespace Qvt
