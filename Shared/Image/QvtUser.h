// The users of an image. Every image with a cipher has one image key: the key
// buffer of a cipher context of the image's cipher, with the IV kept in the
// main header. A user is a way to get that key back: a passphrase user holds
// it wrapped under a key derived from a passphrase (WrappedKeyBlock), a
// public-key user holds it encrypted by the public-key library with a key on
// a smart card or in a certificate. CQvtUser holds one user record as the
// control file's user headers store it, builds new records when an image is
// created, and unlocks a record into a cipher context.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Image/PublicKeyLibrary.h"

namespace Qvt {

inline constexpr uint32_t QVT_USER_MAGIC = 0xDCA279E1;

enum EQvtUserType : uint32_t {
    QVT_PASSPHRASE_USER_TYPE = 0x8D9041D3,
    QVT_PUBLIC_KEY_USER_TYPE = 0x3929EF93,
};

// User flags. Only the read-only flag is read back; the other two record how
// the image's creator made the user.
inline constexpr uint32_t QVT_USER_READ_ONLY = 0x1;
inline constexpr uint32_t QVT_USER_SECOND_PUBLIC_KEY = 0x2;
inline constexpr uint32_t QVT_USER_ADMIN = 0x4;

// OnDiskUserInfo, the prefix of every user record, little-endian: magic,
// user type, size of the whole record, flags, 16 reserved bytes.
struct OnDiskUserInfo {
    static constexpr uint32_t kMagic = 0;
    static constexpr uint32_t kType = 4;
    static constexpr uint32_t kSize = 8;
    static constexpr uint32_t kFlags = 12;
    static constexpr uint32_t kPrefixSize = 32;
};

// The largest record a user header may carry.
inline constexpr uint32_t kMaxUserRecordSize = 0x8000;

// PassphraseUserRecord: the prefix, the user name (char[256], at most 254
// bytes and a NUL), and the WrappedKeyBlock of the image key.
struct OnDiskPassphraseUser {
    static constexpr uint32_t kUserName = 32;
    static constexpr uint32_t kUserNameField = 256;
    static constexpr uint32_t kKeyBlock = 288;
    static constexpr uint32_t kSize = 440;
};
static_assert(OnDiskPassphraseUser::kKeyBlock + sizeof(WrappedKeyBlock) == OnDiskPassphraseUser::kSize);

// A user name keeps at most this many bytes before its NUL, never ending
// inside a double-byte character.
inline constexpr uint32_t kMaxUserNameLength = 254;

// PublicKeyUserRecord: the prefix, the payload's offset and length, the key's
// identifier, the key check, 16 reserved bytes, then the payload (the image
// key as the library encrypted it).
struct OnDiskPublicKeyUser {
    static constexpr uint32_t kPayloadOffset = 32;
    static constexpr uint32_t kPayloadLength = 36;
    static constexpr uint32_t kKeyId = 40;
    static constexpr uint32_t kKeyCheck = 72;
    static constexpr uint32_t kPayload = 104;
    static constexpr uint32_t kKeyCheckSize = 16;
};
static_assert(OnDiskPublicKeyUser::kKeyId + kPublicKeyIdSize == OnDiskPublicKeyUser::kKeyCheck);
static_assert(OnDiskPublicKeyUser::kKeyCheck + 16 + 16 == OnDiskPublicKeyUser::kPayload);

class CQvtUser : public CErrorState {
public:
    // Unassigned and locked.
    CQvtUser() = default;
    // Reset: an unlocked key goes, the record's bytes are zeroed.
    ~CQvtUser() { Reset(); }
    CQvtUser(const CQvtUser&) = delete;
    CQvtUser& operator=(const CQvtUser&) = delete;

    bool IsAssigned() const { return mAssigned; }
    bool IsCipheringEnabled() const { return mUnlocked; }

    // Resets, then takes the record at the start of `length` bytes. -99938
    // for a record that is malformed or does not fit them: a wrong magic, a
    // size above 0x8000 or above `length`, and a size too small for the
    // record's type (under 440 for any type but the public-key type, which
    // needs 104 bytes and its payload inside the record).
    CErrorState Import(const uint8_t* buffer, uint32_t length);
    // The record; -99980 when `length` is below its size.
    CErrorState Export(uint8_t* buffer, uint32_t length) const;
    uint32_t GetSize() const;
    bool HasPublicKey() const;
    bool IsReadOnly() const;
    // The public-key user's key identifier (32 bytes); -99975 for a
    // passphrase user.
    CErrorState GetPublicKeyId(uint8_t* keyId) const;
    void SetAdminFlag(bool admin);

    // A passphrase user holding the image key of `cipher` (initialised, with
    // its key) wrapped under the passphrase, the NUL-terminated code page
    // 936 bytes as typed. The name is cut to 254 bytes; null stores none.
    // Wrapping measures the derivation for 500 ms.
    CErrorState CreatePassphraseUser(const CCipherContext& cipher, const char* userName,
                                     const char* passphrase, bool readOnly);
    // A public-key user holding the image key of `cipher` encrypted by the
    // library under the key `keyId`, with the key check that proves a
    // decrypted key. A cipher key larger than the library's output and a
    // record above 0x8000 bytes give -99975; a length the library answers
    // beyond the buffer it was given -99938; the library's own failures come
    // as they are. On failure the user is unassigned.
    CErrorState CreatePublicKeyUser(const CCipherContext& cipher, IPublicKeyLibrary* library,
                                    const uint8_t* keyId, bool readOnly, bool secondUser);

    // Recovers the image key into a new context of the image's cipher (ECB
    // mode) and the IV from the main header. A passphrase user takes the
    // NUL-terminated passphrase (-99940 when it is wrong); a public-key user
    // asks the library, logging in with `passphraseLength` bytes of it when
    // the key needs that. A user already unlocked succeeds at once. On
    // failure the user stays locked and may try again.
    CErrorState Unlock(const char* passphrase, uint32_t passphraseLength, int32_t cipherAlgorithm,
                       const uint8_t* keyIV, IPublicKeyLibrary* library);
    // Copies the unlocked context's key and IV into `cipher` (and its cipher
    // and mode when it is not initialised).
    CErrorState GetCipherContext(CCipherContext& cipher) const;
    // Forgets the unlocked key.
    void Lock();
    // Back to unassigned and locked.
    void Reset();

private:
    uint32_t Field(uint32_t offset) const;
    void PutField(uint32_t offset, uint32_t value);
    // Sizes the record to `size` zero bytes with the prefix of `type`.
    CErrorState BeginRecord(uint32_t type, uint32_t size, uint32_t flags);

    CErrorState UnlockWithPassphrase(const char* passphrase, const uint8_t* keyIV);
    CErrorState UnlockWithPublicKey(const char* passphrase, uint32_t passphraseLength,
                                    const uint8_t* keyIV, IPublicKeyLibrary& library);
    CErrorState DecryptPublicKeyUser(const uint8_t* keyId, const uint8_t* keyIV,
                                     IPublicKeyLibrary& library);

    CArray<unsigned char, 0> mRecord;
    bool mAssigned = false;
    // The unlocked key; initialised only while the user is unlocked.
    CCipherContext mCipher;
    bool mUnlocked = false;
};

// The key check of a public-key user: the first min(16, L) bytes of the check
// block's first L bytes encrypted block by block under the image key, where
// L is the block's length cut to whole cipher blocks; zero bytes up to 16.
// A failure is the cipher's.
CErrorState MakePublicKeyCheck(const CCipherContext& cipher, const uint8_t* checkBlock, uint32_t length,
                        uint8_t* keyCheck);

} // namespace Qvt
