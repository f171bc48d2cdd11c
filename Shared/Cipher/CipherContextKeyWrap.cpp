// Passphrase key wrapping of the cipher context: the key-encryption key
// derived from a passphrase with SHA-1, and the WrappedKeyBlock made and
// opened with it.
#include <algorithm>
#include <cstring>

#include "Base/QvtAssert.h"
#include "Base/QvtMemory.h"
#include "Base/TickCount.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/SecureObject.h"
#include "Shared/Cipher/Sha1.h"

namespace Qvt {
namespace {

// A measured count is as many repetitions as this machine hashes in 500 ms,
// at most 10000; the stored count is what unlocking costs everywhere.
constexpr uint64_t kMeasureMilliseconds = 500;
constexpr uint16_t kMaxMeasuredCount = 10000;

// SHA-1 digests come in chunks of this many key bytes.
constexpr uint32_t kChunkSize = sizeof(CSHA::Digest);

} // namespace

CErrorState CCipherContext::DeriveKeyEncryptionKey(const char* passphrase, const uint8_t* pSalt,
                                                   CCipher* pCipher, uint16_t& count,
                                                   bool measure) const
{
    QVT_ASSERT(passphrase);
    QVT_ASSERT(pSalt);
    QVT_ASSERT(pCipher);
    const uint32_t keySize = GetKeySize();
    const uint32_t saltSize = GetIVSize();

    CSecureObject<CSHA> sha;
    CSecureObject<Crypto::SymmetricKey> key;
    CSecureObject<CSHA::Digest> digest;
    CErrorState error;
    error.KeepFirstError(sha);
    error.KeepFirstError(key);
    error.KeepFirstError(digest);
    if (error.IsError())
        return error;

    // The bytes after the key are part of what the cipher attaches and
    // what a NULL cipher's check value reads: keep them defined.
    std::memset(key->bytes, 0, sizeof(key->bytes));
    const size_t passphraseLength = std::strlen(passphrase);
    // One repetition: the chunk's first bytes of D, then the counter byte.
    uint8_t repetition[kChunkSize + 1];

    for (uint32_t offset = 0; offset < keySize;) {
        const uint32_t n = std::min(kChunkSize, keySize - offset);

        // D = SHA-1(previous chunk's T, passphrase)
        sha->Init();
        if (offset > 0)
            sha->Update(digest->bytes, kChunkSize);
        sha->Update(passphrase, passphraseLength);
        sha->Final(*digest);
        std::memcpy(repetition, digest->bytes, n);

        // T = SHA-1(salt, count x (D's first n bytes, counter))
        sha->Init();
        sha->Update(pSalt, saltSize);
        const auto hashRepetition = [&](uint32_t r) {
            repetition[n] = static_cast<uint8_t>(r);
            sha->Update(repetition, n + 1);
        };
        if (measure && offset == 0) {
            const uint64_t end = GetSystemTickCount() + kMeasureMilliseconds;
            uint16_t done = 0;
            while (GetSystemTickCount() < end && done < kMaxMeasuredCount)
                hashRepetition(done++);
            count = done;
        } else {
            for (uint32_t r = 0; r < count; ++r)
                hashRepetition(r);
        }
        sha->Final(*digest);

        std::memcpy(key->bytes + offset, digest->bytes, n);
        offset += n;
    }
    WipeMemory(repetition, sizeof(repetition));

    pCipher->AttachKey(key->bytes, pSalt);
    return {};
}

CErrorState CCipherContext::WrapKey(const char* passphrase, WrappedKeyBlock& block) const
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(NULL != mCipherMode->Cipher());
    QVT_ASSERT(passphrase);

    const CCipherContext keyEncryption(mCipherId, ECB_MODE);
    if (keyEncryption.IsError())
        return keyEncryption.ErrorState();
    std::memset(&block, 0, sizeof(block));

    uint8_t salt[kCipherIVSize];
    GetIV(salt);
    uint16_t count = 0;
    const CErrorState error =
        DeriveKeyEncryptionKey(passphrase, salt, keyEncryption.Cipher(), count, true);
    if (error.IsError())
        return error;
    SetIterationCount(block, count);

    const CErrorState wrapped =
        keyEncryption.Encrypt(block.wrappedKey, Cipher()->GetKey(), GetKeySize() / GetEncryptSize());
    return wrapped.IsError() ? wrapped : keyEncryption.Encrypt(block.checkValue, keyEncryption.Cipher()->GetKey(), 1);
}

CErrorState CCipherContext::UnwrapKey(const char* passphrase, const uint8_t* pSalt,
                                      const WrappedKeyBlock& block)
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(NULL != mCipherMode->Cipher());
    QVT_ASSERT(passphrase);

    const CCipherContext keyEncryption(mCipherId, ECB_MODE);
    if (keyEncryption.IsError())
        return keyEncryption.ErrorState();
    uint16_t count = GetIterationCount(block);
    CErrorState error =
        DeriveKeyEncryptionKey(passphrase, pSalt, keyEncryption.Cipher(), count, false);
    if (error.IsError())
        return error;

    // The check value tells a wrong passphrase (or a changed count) apart
    // before the image key is touched.
    uint8_t check[kMaxCipherBlockSize] = {};
    if (error = keyEncryption.Encrypt(check, keyEncryption.Cipher()->GetKey(), 1); error.IsError())
        return error;
    if (std::memcmp(check, block.checkValue, GetEncryptSize()) != 0)
        return CErrorState(eQvtError_WrongPassphrase);

    CSecureObject<Crypto::SymmetricKey> key;
    if (key.IsError())
        return key.ErrorState();
    std::memset(key->bytes, 0, sizeof(key->bytes));
    if (error = keyEncryption.Decrypt(key->bytes, block.wrappedKey, GetKeySize() / GetEncryptSize()); error.IsError())
        return error;
    return AttachKey(key->bytes, pSalt);
}

} // namespace Qvt
