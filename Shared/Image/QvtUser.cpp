/*
 * Holds one user record of an image header as its raw stored bytes, read and written as
 * little-endian 32-bit fields at fixed offsets. Import checks and copies a stored record, while
 * CreatePassphraseUser and CreatePublicKeyUser build a new one: a wrapped key block, or the image
 * key encrypted through a public-key library plus a key check. Unlock then sets up mCipher in ECB
 * mode and recovers the image key from the record, by unwrapping or by private decryption checked
 * against the key check. Lock and Reset undo this. A record must be assigned, through Import or a
 * Create call, before Export, Unlock or any field access.
 */
#include "Shared/Image/QvtUser.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Base/LittleEndian.h"
#include "Base/QvtAssert.h"
#include "Platform/Text/Cp936.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/SecureObject.h"
#include "Shared/Image/QvtHeader.h"

namespace Qvt {
namespace {

// The check block the library makes for a key, and the buffer its
// encryption under the image key goes into.
constexpr uint32_t kCheckBlockSize = 128;

// The bytes of a key check that count: those of the encrypted whole blocks.
uint32_t KeyCheckLength(const CCipherContext& cipher, uint32_t checkLength)
{
    const uint32_t blockSize = cipher.GetEncryptSize();
    // Rounds the check length down to whole cipher blocks, then caps it at kKeyCheckSize; with
    // 16-byte blocks, a check length of 100 gives 96 before the cap.
    return std::min(OnDiskPublicKeyUser::kKeyCheckSize, checkLength / blockSize * blockSize);
}

} // namespace

CErrorState MakePublicKeyCheck(const CCipherContext& cipher, const uint8_t* checkBlock, uint32_t length,
                               uint8_t* keyCheck)
{
    QVT_ASSERT(length <= kCheckBlockSize);
    const uint32_t blockSize = cipher.GetEncryptSize();
    uint8_t encrypted[kCheckBlockSize] = {};
    // Only length / blockSize whole blocks are encrypted, so the tail of a partial block never
    // reaches the key check.
    const CErrorState error = cipher.Encrypt(encrypted, checkBlock, length / blockSize);
    // The key check is zeroed and then filled even when Encrypt failed; bytes past the counting
    // length stay zero, and the error is returned only afterwards.
    std::memset(keyCheck, 0, OnDiskPublicKeyUser::kKeyCheckSize);
    std::memcpy(keyCheck, encrypted, KeyCheckLength(cipher, length));
    return error;
}

CErrorState CQvtUser::Import(const uint8_t* buffer, uint32_t length)
{
    QVT_ASSERT(buffer);
    // Resetting first means any rejection below leaves the user locked, unassigned and holding no
    // record.
    Reset();
    if (length < OnDiskUserInfo::kPrefixSize || LoadLE32(buffer + OnDiskUserInfo::kMagic) != QVT_USER_MAGIC)
        return kHeaderMalformed;
    const uint32_t size = LoadLE32(buffer + OnDiskUserInfo::kSize);
    if (size > kMaxUserRecordSize || size > length || size < OnDiskUserInfo::kPrefixSize)
        return kHeaderMalformed;
    if (LoadLE32(buffer + OnDiskUserInfo::kType) == QVT_PUBLIC_KEY_USER_TYPE) {
        if (size < OnDiskPublicKeyUser::kPayload)
            return kHeaderMalformed;
        const uint32_t payloadOffset = LoadLE32(buffer + OnDiskPublicKeyUser::kPayloadOffset);
        const uint32_t payloadLength = LoadLE32(buffer + OnDiskPublicKeyUser::kPayloadLength);
        // The sum is taken in 64 bits so it cannot wrap: offset 0xFFFFFF00 with length 0x200 would
        // come to 0x100 in 32 bits and slip past the size check.
        if (payloadOffset < OnDiskPublicKeyUser::kPayload ||
            uint64_t{payloadOffset} + payloadLength > size)
            return kHeaderMalformed;
    } else if (size < OnDiskPassphraseUser::kSize) {
        // Unlocking treats every other type as a passphrase user.
        return kHeaderMalformed;
    }
    if (CErrorState error = mRecord.SetSize(size); error.IsError())
        return error;
    // Only the record's own size bytes are kept; anything after them in the buffer is ignored.
    std::memcpy(mRecord.Data(), buffer, size);
    mAssigned = true;
    return {};
}

CErrorState CQvtUser::Export(uint8_t* buffer, uint32_t length) const
{
    QVT_ASSERT(IsAssigned());
    QVT_ASSERT(buffer);
    if (length < GetSize())
        return CErrorState(eQvtError_BufferTooSmall);
    std::memcpy(buffer, mRecord.Data(), GetSize());
    return {};
}

uint32_t CQvtUser::GetSize() const
{
    // The size field matches mRecord's length, because Import copies it verbatim and BeginRecord
    // writes the size it allocated.
    return Field(OnDiskUserInfo::kSize);
}

bool CQvtUser::HasPublicKey() const
{
    return IsAssigned() && Field(OnDiskUserInfo::kType) == QVT_PUBLIC_KEY_USER_TYPE;
}

bool CQvtUser::IsReadOnly() const
{
    return (Field(OnDiskUserInfo::kFlags) & QVT_USER_READ_ONLY) != 0;
}

CErrorState CQvtUser::GetPublicKeyId(uint8_t* keyId) const
{
    QVT_ASSERT(IsAssigned());
    QVT_ASSERT(keyId);
    // A passphrase user has no key identifier, so it gets an invalid-argument error rather than
    // bytes.
    if (!HasPublicKey())
        return CErrorState(eQvtError_InvalidArgument);
    std::memcpy(keyId, mRecord.Data() + OnDiskPublicKeyUser::kKeyId, kPublicKeyIdSize);
    return {};
}

void CQvtUser::SetAdminFlag(bool admin)
{
    const uint32_t flags = Field(OnDiskUserInfo::kFlags);
    // Only the admin bit changes, and every other flag is written back as read.
    PutField(OnDiskUserInfo::kFlags, admin ? flags | QVT_USER_ADMIN : flags & ~QVT_USER_ADMIN);
}

CErrorState CQvtUser::CreatePassphraseUser(const CCipherContext& cipher, const char* userName,
                                           const char* passphrase, bool readOnly)
{
    QVT_ASSERT(passphrase);
    Reset();
    WrappedKeyBlock block;
    // The key is wrapped before any record is allocated, so a failure here leaves the user
    // unassigned.
    if (CErrorState error = cipher.WrapKey(passphrase, block); error.IsError())
        return error;
    const uint32_t flags = readOnly ? QVT_USER_READ_ONLY : 0;
    if (CErrorState error = BeginRecord(QVT_PASSPHRASE_USER_TYPE, OnDiskPassphraseUser::kSize, flags);
        error.IsError())
        return error;
    // A null name leaves the field all zero from BeginRecord; otherwise only the bytes
    // Cp936PrefixLength allows within kMaxUserNameLength are copied, and the rest stays zero.
    if (userName != nullptr) {
        const std::string_view name(userName);
        std::memcpy(mRecord.Data() + OnDiskPassphraseUser::kUserName, name.data(),
                    Text::Cp936PrefixLength(name, kMaxUserNameLength));
    }
    // Stored byte for byte in the layout that UnlockWithPassphrase reads back.
    std::memcpy(mRecord.Data() + OnDiskPassphraseUser::kKeyBlock, &block, sizeof block);
    mAssigned = true;
    return {};
}

CErrorState CQvtUser::CreatePublicKeyUser(const CCipherContext& cipher, IPublicKeyLibrary* library,
                                          const uint8_t* keyId, bool readOnly, bool secondUser)
{
    QVT_ASSERT(cipher.IsInitialized());
    QVT_ASSERT(library);
    QVT_ASSERT(keyId);
    Reset();

    uint32_t size1 = 0;
    uint32_t outputSize = 0;
    uint32_t size3 = 0;
    if (CErrorState error = library->GetKeySizes(keyId, size1, outputSize, size3); error.IsError())
        return error;
    const uint32_t keySize = cipher.GetKeySize();
    // The encrypted payload must be able to carry the whole image key.
    if (keySize > outputSize)
        return CErrorState(eQvtError_InvalidArgument);

    CSecureObject<Crypto::SymmetricKey> key;
    if (key.IsError())
        return key.ErrorState();
    cipher.GetKey(key->bytes);
    CArray<unsigned char, 0> payload;
    if (CErrorState error = payload.SetSize(outputSize); error.IsError())
        return error;
    uint32_t payloadLength = outputSize;
    // payloadLength goes in as the buffer's capacity and comes back as the bytes written, which
    // must not exceed that buffer.
    if (CErrorState error = library->PublicEncrypt(keyId, key->bytes, keySize, payload.Data(), payloadLength);
        error.IsError())
        return error;
    if (payloadLength > outputSize)
        return kHeaderMalformed;

    uint8_t checkBlock[kCheckBlockSize] = {};
    uint32_t checkLength = kCheckBlockSize;
    // The library's check block for this key is encrypted under the image key and stored, so that
    // an unlock can test whether the key it decrypted is the right one.
    if (CErrorState error = library->MakeKeyCheck(keyId, checkBlock, checkLength); error.IsError())
        return error;
    if (checkLength > kCheckBlockSize)
        return kHeaderMalformed;
    uint8_t keyCheck[OnDiskPublicKeyUser::kKeyCheckSize];
    if (CErrorState error = MakePublicKeyCheck(cipher, checkBlock, checkLength, keyCheck); error.IsError())
        return error;

    // Worked in 64 bits so that adding payloadLength cannot wrap before the limit test.
    const uint64_t size = uint64_t{OnDiskPublicKeyUser::kPayload} + payloadLength;
    if (size > kMaxUserRecordSize)
        return CErrorState(eQvtError_InvalidArgument);
    const uint32_t flags = (readOnly ? QVT_USER_READ_ONLY : 0) | (secondUser ? QVT_USER_SECOND_PUBLIC_KEY : 0);
    if (CErrorState error = BeginRecord(QVT_PUBLIC_KEY_USER_TYPE, static_cast<uint32_t>(size), flags);
        error.IsError())
        return error;
    // The payload sits right after the fixed fields, at the lowest offset Import accepts.
    PutField(OnDiskPublicKeyUser::kPayloadOffset, OnDiskPublicKeyUser::kPayload);
    PutField(OnDiskPublicKeyUser::kPayloadLength, payloadLength);
    uint8_t* record = mRecord.Data();
    std::memcpy(record + OnDiskPublicKeyUser::kKeyId, keyId, kPublicKeyIdSize);
    std::memcpy(record + OnDiskPublicKeyUser::kKeyCheck, keyCheck, sizeof keyCheck);
    if (payloadLength != 0)
        std::memcpy(record + OnDiskPublicKeyUser::kPayload, payload.Data(), payloadLength);
    mAssigned = true;
    return {};
}

CErrorState CQvtUser::Unlock(const char* passphrase, uint32_t passphraseLength,
                             int32_t cipherAlgorithm, const uint8_t* keyIV,
                             IPublicKeyLibrary* library)
{
    QVT_ASSERT(IsAssigned());
    QVT_ASSERT(keyIV);
    // When ciphering is already enabled, this returns success and leaves the cipher untouched.
    if (IsCipheringEnabled())
        return {};
    // Both paths need an initialised cipher to unwrap or attach the key into.
    if (CErrorState error = mCipher.Init(cipherAlgorithm, ECB_MODE); error.IsError())
        return error;

    CErrorState error;
    if (HasPublicKey()) {
        QVT_ASSERT(NULL != library);
        error = UnlockWithPublicKey(passphrase, passphraseLength, keyIV, *library);
    } else {
        error = UnlockWithPassphrase(passphrase, keyIV);
    }
    if (error.IsError()) {
        // Lock uninitialises only after a success, so a failed unlock has to undo Init itself.
        mCipher.Uninit();
        return error;
    }
    mUnlocked = true;
    return {};
}

CErrorState CQvtUser::UnlockWithPassphrase(const char* passphrase, const uint8_t* keyIV)
{
    QVT_ASSERT(passphrase);
    WrappedKeyBlock block;
    // Reads back the block that CreatePassphraseUser stored and hands it, with passphrase and
    // keyIV, to mCipher.UnwrapKey, whose result is the unlock's result.
    std::memcpy(&block, mRecord.Data() + OnDiskPassphraseUser::kKeyBlock, sizeof block);
    return mCipher.UnwrapKey(passphrase, keyIV, block);
}

CErrorState CQvtUser::UnlockWithPublicKey(const char* passphrase, uint32_t passphraseLength,
                                          const uint8_t* keyIV, IPublicKeyLibrary& library)
{
    uint8_t keyId[kPublicKeyIdSize];
    std::memcpy(keyId, mRecord.Data() + OnDiskPublicKeyUser::kKeyId, sizeof keyId);

    // The library's answers so far decide whether the unlock goes on: a
    // session search that was due, then the key's record. An all-zero
    // identifier names no key of its own, so it has no record to ask for.
    CErrorState pending;
    bool refresh = false;
    // A failed query is ignored, and a refresh happens only when the query succeeds and asks for
    // one.
    if (library.QuerySessionRefresh(refresh).IsntError() && refresh)
        pending = library.RefreshSession();
    bool loginNeeded = false;
    if (!IsAllZero(keyId, sizeof keyId))
        pending = library.GetKeyInfo(keyId, loginNeeded);
    if (pending.IsError())
        return pending;

    // The passphrase is used only as a login to the library, and only when the key's record asks
    // for one.
    if (loginNeeded) {
        if (CErrorState error = library.Login(keyId, passphrase, passphraseLength); error.IsError())
            return error;
    }
    const CErrorState error = DecryptPublicKeyUser(keyId, keyIV, library);
    // The unlock's outcome is decided; a failed log-out changes nothing.
    if (loginNeeded)
        IgnoreError(library.Logout(keyId), "the unlock's outcome is decided");
    return error;
}

CErrorState CQvtUser::DecryptPublicKeyUser(const uint8_t* keyId, const uint8_t* keyIV,
                                           IPublicKeyLibrary& library)
{
    uint8_t checkBlock[kCheckBlockSize] = {};
    uint32_t checkLength = kCheckBlockSize;
    // The check block is fetched again as at creation, to be encrypted under the recovered key and
    // compared with the stored key check.
    if (CErrorState error = library.MakeKeyCheck(keyId, checkBlock, checkLength); error.IsError())
        return error;
    if (checkLength > kCheckBlockSize)
        return kHeaderMalformed;

    uint32_t outputSize = 0;
    uint32_t size2 = 0;
    uint32_t size3 = 0;
    if (CErrorState error = library.GetDecryptSize(keyId, outputSize, size2, size3); error.IsError())
        return error;
    CSecureArray<unsigned char, 0> output;
    if (CErrorState error = output.SetSize(outputSize); error.IsError())
        return error;
    uint32_t outputLength = outputSize;
    // Offset and length were bounded by Import's checks, or written by CreatePublicKeyUser.
    const uint8_t* payload = mRecord.Data() + Field(OnDiskPublicKeyUser::kPayloadOffset);
    const uint32_t payloadLength = Field(OnDiskPublicKeyUser::kPayloadLength);
    if (CErrorState error = library.PrivateDecrypt(keyId, payload, payloadLength, output.Data(), outputLength);
        error.IsError())
        return error;
    const uint32_t keySize = mCipher.GetKeySize();
    // The decrypted output must fit its buffer and hold at least a whole key; only its first
    // keySize bytes are used.
    if (outputLength > outputSize || outputLength < keySize)
        return kHeaderMalformed;

    CSecureObject<Crypto::SymmetricKey> key;
    if (key.IsError())
        return key.ErrorState();
    // Zeroing first leaves every key byte past keySize zero.
    std::memset(key->bytes, 0, sizeof key->bytes);
    std::memcpy(key->bytes, output.Data(), keySize);
    // The key must be attached before the check, because MakePublicKeyCheck encrypts with mCipher.
    if (CErrorState error = mCipher.AttachKey(key->bytes, keyIV); error.IsError())
        return error;

    uint8_t keyCheck[OnDiskPublicKeyUser::kKeyCheckSize];
    if (CErrorState error = MakePublicKeyCheck(mCipher, checkBlock, checkLength, keyCheck); error.IsError())
        return error;
    // Only the counting bytes are compared; on a mismatch Unlock uninitialises the cipher that
    // holds the wrong key.
    if (std::memcmp(keyCheck, mRecord.Data() + OnDiskPublicKeyUser::kKeyCheck,
                    KeyCheckLength(mCipher, checkLength)) != 0)
        return kHeaderMalformed;
    return {};
}

CErrorState CQvtUser::GetCipherContext(CCipherContext& cipher) const
{
    QVT_ASSERT(IsCipheringEnabled());
    return cipher.Assign(mCipher);
}

void CQvtUser::Lock()
{
    // Does nothing unless a previous Unlock succeeded.
    if (!mUnlocked)
        return;
    mCipher.Uninit();
    mUnlocked = false;
}

void CQvtUser::Reset()
{
    Lock();
    mRecord.Release();
    mAssigned = false;
}

uint32_t CQvtUser::Field(uint32_t offset) const
{
    QVT_ASSERT(IsAssigned());
    // Checks only that a record is assigned; the bound on offset rests on the size checks made
    // when the record was stored or built.
    return LoadLE32(mRecord.Data() + offset);
}

void CQvtUser::PutField(uint32_t offset, uint32_t value)
{
    QVT_ASSERT(offset + 4 <= mRecord.Size());
    StoreLE32(mRecord.Data() + offset, value);
}

// The size is allocated and zeroed before the header fields are written, so any field the caller
// leaves unset reads as zero. mAssigned is set by the caller only once the rest of the record is
// filled in.
CErrorState CQvtUser::BeginRecord(uint32_t type, uint32_t size, uint32_t flags)
{
    if (CErrorState error = mRecord.SetSize(size); error.IsError())
        return error;
    std::memset(mRecord.Data(), 0, mRecord.Size());
    PutField(OnDiskUserInfo::kMagic, QVT_USER_MAGIC);
    PutField(OnDiskUserInfo::kType, type);
    PutField(OnDiskUserInfo::kSize, size);
    PutField(OnDiskUserInfo::kFlags, flags);
    return {};
}

} // namespace Qvt
