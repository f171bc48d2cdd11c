// The users of an image: passphrase users for every cipher through a written
// and read control file, wrong and right passphrases, the records an import
// refuses, and the public-key users against a scripted library, with the key
// check checked by Crypto++.
#include <gtest/gtest.h>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Shared/Cipher/PassphraseBytes.h"
#include "Shared/Image/QvtUserHeader.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"

namespace Qvt {
namespace {

using test::Bytes;
using test::FakeKeyLibrary;
using test::Hex;
using test::kMalformed;

// The image size, 1 MiB, is used both for Create and for the mount info, so the two agree.
constexpr uint64_t kUserImageSize = 1 << 20;

// Each of these nine cipher ids goes through a full write, read and unlock round trip in
// EveryCipherUnlocksToTheCreatorsKey.
constexpr int32_t kCipherIds[] = {DES_ALGORITHM,     IDEA_ALGORITHM,     AES_ALGORITHM,
                                  GOST_ALGORITHM,    CAST256_ALGORITHM,  TWOFISH_ALGORITHM,
                                  BLOWFISH_ALGORITHM, TRIPLE_DES_ALGORITHM, RC6_ALGORITHM};

// Four sectors of data through a context.
Bytes EncryptSectors(CCipherContext& cipher, uint64_t firstSector)
{
    // The sectors are filled with the pattern i * 31 + 7 and encrypted in place. Two contexts give
    // equal output for the same first sector only if their keys and their per-sector handling
    // match.
    Bytes data(4 * CIPHER_BLOCK_SIZE);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    EXPECT_TRUE(cipher.EncryptSectors(firstSector, CIPHER_BLOCK_SIZE, data.data(), data.data(), 4).IsntError());
    return data;
}

// The key bytes the cipher uses.
Bytes KeyOf(const CCipherContext& cipher)
{
    // 128 bytes matches the key buffers given to AttachKey in this file. The vector is then cut to
    // GetKeySize, so comparisons cover only the bytes the cipher uses.
    Bytes key(128);
    cipher.GetKey(key.data());
    key.resize(cipher.GetKeySize());
    return key;
}

Bytes RecordOf(const CQvtUser& user)
{
    // The buffer is sized by GetSize and Export must succeed. Tests compare these bytes before and
    // after an operation to show that a record did or did not change.
    Bytes record(user.GetSize());
    EXPECT_TRUE(user.Export(record.data(), static_cast<uint32_t>(record.size())).IsntError());
    return record;
}

// The ControlFileTest base supplies WriteChain, ReadChain and PythonReads. PythonReads is an
// independent reader whose parsed fields are compared as strings.
class ImageUser : public test::ControlFileTest {
protected:
    // A passphrase image written to "p.qvt"; `cipher` holds its key.
    void WritePassphraseImage(int32_t cipherId, int32_t modeId, const char* passphrase, CCipherContext& cipher)
    {
        // Every image this fixture writes is built with test::FixedClock. The control files that
        // only read take the default constructor.
        CQvControlFile control(test::FixedClock);
        // Null library and key identifiers make this a passphrase image. `cipher` comes back
        // holding the image key the creator made, which the tests later treat as the expected key.
        ASSERT_TRUE(control.Create(FILE_DISK_IMAGE_TYPE, "p", 1, cipherId, modeId, 0, kUserImageSize, false,
                                   passphrase, "user", nullptr, nullptr, nullptr, &mPool, &cipher)
                        .IsntError());
        // The mount info repeats the image size, cipher and mode given to Create.
        ASSERT_TRUE(control.SetMountInfo(*test::FileDiskMountInfo(kUserImageSize, cipherId, modeId), true).IsntError());
        WriteChain(control, "p.qvt");
    }
    // Reads "p.qvt" and takes its first user.
    void ReadFirstUser(CQvControlFile& control, CQvtUser& user)
    {
        ASSERT_EQ(ReadChain(control, "p.qvt"), CErrorState());
        // Asking for a single user fills `user` with the first user record of the file.
        ASSERT_EQ(control.GetUsers(&user, 1), CErrorState());
    }

    // One random pool serves every Create in the fixture and in PublicKeyUser, which derives from
    // it.
    CQvtGlobalRandomPool mPool;
};

TEST_F(ImageUser, EveryCipherUnlocksToTheCreatorsKey)
{
    for (int32_t cipherId : kCipherIds) {
        // SCOPED_TRACE tags any failure in this iteration with the cipher id, so the failing
        // cipher can be identified.
        SCOPED_TRACE(cipherId);
        CCipherContext creator;
        WritePassphraseImage(cipherId, CBC_MODE, "correct horse", creator);
        // An independent parser must accept the written file before the code under test reads it
        // back.
        EXPECT_EQ(PythonReads("p.qvt")["status"], "ok");

        CQvControlFile control;
        CQvtUser user;
        ReadFirstUser(control, user);
        // A user record fresh from the file is locked: no ciphering until a successful unlock.
        EXPECT_FALSE(user.IsCipheringEnabled());
        const char* passphrase = "correct horse";
        // 13 is the length of "correct horse".
        ASSERT_EQ(control.UnlockUser(user, passphrase, 13, nullptr), CErrorState());
        EXPECT_TRUE(user.IsCipheringEnabled());

        CCipherContext unlocked(cipherId, CBC_MODE);
        ASSERT_EQ(user.GetCipherContext(unlocked), CErrorState());
        // Comparing hex strings makes a mismatch readable in the failure output. The sector
        // comparison then checks that the key actually encrypts the same way.
        EXPECT_EQ(Hex(KeyOf(unlocked)), Hex(KeyOf(creator)));
        EXPECT_EQ(EncryptSectors(unlocked, 77), EncryptSectors(creator, 77));
        user.Lock();
        EXPECT_FALSE(user.IsCipheringEnabled());
    }
}

TEST_F(ImageUser, AWrongPassphraseLeavesTheUserLockedForAnotherTry)
{
    CCipherContext creator;
    WritePassphraseImage(AES_ALGORITHM, CFB_MODE, "right", creator);
    CQvControlFile control;
    CQvtUser user;
    ReadFirstUser(control, user);
    // This record is captured before any unlock attempt, to prove that failed attempts leave the
    // exported bytes untouched.
    const Bytes record = RecordOf(user);

    EXPECT_EQ(control.UnlockUser(user, "wrong", 5, nullptr).ErrorCode(), eQvtError_WrongPassphrase);
    EXPECT_FALSE(user.IsCipheringEnabled());
    // An empty passphrase of length 0 is refused the same way as a wrong one.
    EXPECT_EQ(control.UnlockUser(user, "", 0, nullptr).ErrorCode(), eQvtError_WrongPassphrase);
    EXPECT_EQ(RecordOf(user), record);
    ASSERT_EQ(control.UnlockUser(user, "right", 5, nullptr), CErrorState());
    EXPECT_TRUE(user.IsCipheringEnabled());
    // Unlocked, the user answers at once and derives nothing: the passphrase
    // is not even looked at.
    EXPECT_EQ(control.UnlockUser(user, "wrong", 5, nullptr), CErrorState());
    // The unlock with "wrong" was a no-op, so the key is still the creator's.
    CCipherContext unlocked;
    ASSERT_EQ(user.GetCipherContext(unlocked), CErrorState());
    EXPECT_EQ(KeyOf(unlocked), KeyOf(creator));
}

// A passphrase is hashed as the code page 936 bytes it was typed as.
TEST_F(ImageUser, AChinesePassphraseWorksAsItsCodePageBytes)
{
    const std::string typed = "图像的密码";
    CSecureArray<char, 0> cp936;
    // The UTF-8 text is converted to the code page 936 bytes that become the image's passphrase.
    ASSERT_TRUE(PassphraseFromUtf8(typed, cp936).IsntError());
    CCipherContext creator;
    WritePassphraseImage(TWOFISH_ALGORITHM, OFB_MODE, cp936.Data(), creator);

    CQvControlFile control;
    CQvtUser user;
    ReadFirstUser(control, user);
    // Both calls give length 0, so the only difference is the bytes. The UTF-8 spelling fails and
    // the code page spelling opens the image.
    EXPECT_EQ(control.UnlockUser(user, typed.c_str(), 0, nullptr).ErrorCode(), eQvtError_WrongPassphrase);
    EXPECT_EQ(control.UnlockUser(user, cp936.Data(), 0, nullptr), CErrorState());
}

TEST_F(ImageUser, ImportRefusesMalformedRecords)
{
    CCipherContext cipher(AES_ALGORITHM, ECB_MODE);
    // This uses a fixed key (bytes of 9) and IV (bytes of 1), so no image or pool is needed to
    // build records.
    ASSERT_TRUE(cipher.AttachKey(Bytes(128, 9).data(), Bytes(16, 1).data()).IsntError());
    CQvtUser made;
    ASSERT_TRUE(made.CreatePassphraseUser(cipher, "u", "p", false).IsntError());
    const Bytes passphraseRecord = RecordOf(made);
    FakeKeyLibrary library;
    const Bytes keyId(32, 0x42);
    // The library entry keeps default fields; its presence is what lets CreatePublicKeyUser find
    // the key.
    library.keys[FakeKeyLibrary::Id(keyId.data())] = {};
    ASSERT_TRUE(made.CreatePublicKeyUser(cipher, &library, keyId.data(), false, false).IsntError());
    const Bytes publicKeyRecord = RecordOf(made);
    // The header is 104 bytes and the fake library's encrypted key is 256 bytes by default, which
    // is the 360 used below.
    ASSERT_EQ(publicKeyRecord.size(), 104u + 256);

    // `with` returns a copy of the record with a little-endian 32-bit value written at `at`.
    const auto with = [](Bytes record, size_t at, uint32_t value) {
        test::PutLE32(record, at, value);
        return record;
    };
    struct Case {
        const char* name;
        Bytes record;
        uint32_t length; // given to Import
        int32_t expected;
    };
    // Offsets patched here: 0 magic, 4 type, 8 record size, 32 payload offset, 36 payload length.
    // Passphrase and unknown types need at least 440 bytes, public-key types at least 104, and
    // 0x8001 is over the cap. For "payload past the record", 104 + 257 = 361 > 360. For the
    // wrapping case, 0xFFFFFFF0 + 256 truncates to 240 in 32 bits, yet the record must still be
    // refused. An empty payload starting at 360 ends exactly at the record end and is accepted.
    const Case cases[] = {
        {"passphrase", passphraseRecord, 440, 0},
        {"public key", publicKeyRecord, 360, 0},
        {"longer buffer", passphraseRecord, 440, 0},
        {"wrong magic", with(passphraseRecord, 0, 0xDCA279E0), 440, kMalformed},
        {"size 0x8001", with(passphraseRecord, 8, 0x8001), 440, kMalformed},
        {"size beyond the length", passphraseRecord, 439, kMalformed},
        {"size under the prefix", with(passphraseRecord, 8, 31), 440, kMalformed},
        {"length under the prefix", passphraseRecord, 31, kMalformed},
        {"passphrase record under 440", with(passphraseRecord, 8, 439), 440, kMalformed},
        {"unknown type under 440", with(with(passphraseRecord, 4, 7), 8, 300), 440, kMalformed},
        {"unknown type of 440", with(passphraseRecord, 4, 7), 440, 0},
        {"public-key record under 104", with(publicKeyRecord, 8, 103), 360, kMalformed},
        {"payload offset under 104", with(publicKeyRecord, 32, 100), 360, kMalformed},
        {"payload past the record", with(publicKeyRecord, 36, 257), 360, kMalformed},
        {"payload offset wrapping", with(publicKeyRecord, 32, 0xFFFFFFF0), 360, kMalformed},
        {"empty payload at the end", with(with(publicKeyRecord, 32, 360), 36, 0), 360, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQvtUser user;
        // The user first holds a valid record. When the next import fails, IsAssigned turning
        // false shows the old record was dropped, not kept.
        ASSERT_TRUE(user.Import(passphraseRecord.data(), 440).IsntError());
        EXPECT_EQ(user.Import(c.record.data(), c.length).ErrorCode(), c.expected);
        EXPECT_EQ(user.IsAssigned(), c.expected == 0);
        if (c.expected == 0) {
            // An accepted import exports back exactly the first GetSize bytes it was given.
            EXPECT_EQ(RecordOf(user), Bytes(c.record.begin(), c.record.begin() + user.GetSize()));
        }
    }
}

TEST_F(ImageUser, RecordFieldsAndFlags)
{
    CCipherContext cipher(BLOWFISH_ALGORITHM, ECB_MODE);
    ASSERT_TRUE(cipher.AttachKey(Bytes(128, 3).data(), Bytes(16, 4).data()).IsntError());
    CQvtUser user;
    // The last argument `true` sets the read-only flag, which IsReadOnly reports below.
    ASSERT_TRUE(user.CreatePassphraseUser(cipher, "reader", "p", true).IsntError());
    EXPECT_TRUE(user.IsReadOnly());
    EXPECT_FALSE(user.HasPublicKey());
    EXPECT_EQ(user.GetSize(), 440u);
    uint8_t keyId[32];
    // A passphrase user has no key identifier, so asking for one is an invalid argument.
    EXPECT_EQ(user.GetPublicKeyId(keyId).ErrorCode(), eQvtError_InvalidArgument);
    user.SetAdminFlag(true);
    // The flags word sits at offset 12. SetAdminFlag toggles only the admin bit and leaves
    // read-only alone.
    EXPECT_EQ(test::LE32(RecordOf(user), 12), QVT_USER_READ_ONLY | QVT_USER_ADMIN);
    user.SetAdminFlag(false);
    EXPECT_EQ(test::LE32(RecordOf(user), 12), QVT_USER_READ_ONLY);

    Bytes small(439);
    // A buffer one byte short of the 440-byte record is refused.
    EXPECT_EQ(user.Export(small.data(), 439).ErrorCode(), eQvtError_BufferTooSmall);
    const Bytes record = RecordOf(user);
    EXPECT_EQ(test::LE32(record, 0), QVT_USER_MAGIC);
    EXPECT_EQ(test::LE32(record, 4), uint32_t{QVT_PASSPHRASE_USER_TYPE});
    EXPECT_EQ(Bytes(record.begin() + 16, record.begin() + 32), Bytes(16, 0));
    // The key block is what the context's own wrapping makes.
    WrappedKeyBlock block;
    // The wrapped key block lives at offset 288. Unwrapping it with passphrase "p" and the IV of
    // bytes 4 must recover the cipher's key.
    std::memcpy(&block, record.data() + 288, sizeof block);
    CCipherContext check(BLOWFISH_ALGORITHM, ECB_MODE);
    ASSERT_EQ(check.UnwrapKey("p", Bytes(16, 4).data(), block), CErrorState());
    EXPECT_EQ(KeyOf(check), KeyOf(cipher));

    user.Reset();
    EXPECT_FALSE(user.IsAssigned());
    EXPECT_FALSE(user.HasPublicKey());
    // With throwing asserts, the calls on a reset user and the null passphrase surface as
    // AssertionFailure exceptions that EXPECT_THROW can catch.
    test::ScopedThrowingAsserts throwing;
    EXPECT_THROW(user.GetSize(), test::AssertionFailure);
    EXPECT_THROW((void)user.CreatePassphraseUser(cipher, "x", nullptr, false), test::AssertionFailure);
}

// ---- Public-key users --------------------------------------------------------

class PublicKeyUser : public ImageUser {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the ControlFileTest setup is done before the cipher and
        // library are prepared.
        ImageUser::SetUp();
        ASSERT_TRUE(mCipher.Init(AES_ALGORITHM, CBC_MODE).IsntError());
        Bytes key(128);
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<uint8_t>(i * 13 + 1);
        // The fixture key is the AES-CBC image key, bytes i * 13 + 1, under an IV of bytes 0x5C.
        ASSERT_TRUE(mCipher.AttachKey(key.data(), mIV.data()).IsntError());
        mLibrary.keys[FakeKeyLibrary::Id(mKeyId.data())] = {true, "123456"};
        // The zero identifier gets its own entry. Tests that use it set loginNeeded to false, so
        // its PIN is never presented.
        mLibrary.keys[FakeKeyLibrary::Id(mZeroId.data())] = {true, "never asked"};
    }

    CErrorState Unlock(CQvtUser& user, const char* pin = "123456")
    {
        // The PIN length is taken by strlen. An empty PIN therefore passes length 0.
        return user.Unlock(pin, static_cast<uint32_t>(std::strlen(pin)), AES_ALGORITHM, mIV.data(), &mLibrary);
    }

    // AES-ECB of the first block of the key's check block under the image
    // key, by Crypto++.
    Bytes ExpectedKeyCheck(const Bytes& keyId)
    {
        // This is a reference built outside the code under test: the fake library's check block
        // for the key, with its first 16 bytes encrypted by Crypto++ AES-ECB under the image key.
        const Bytes block = FakeKeyLibrary::CheckBlock(keyId.data());
        Bytes out(16);
        // 32 is the AES-256 key length, as in KeyOf(mCipher).
        CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption aes(KeyOf(mCipher).data(), 32);
        aes.ProcessData(out.data(), block.data(), 16);
        return out;
    }

    CCipherContext mCipher;
    const Bytes mIV = Bytes(16, 0x5C);
    const Bytes mKeyId = Bytes(32, 0xA7);
    const Bytes mZeroId = Bytes(32, 0);
    FakeKeyLibrary mLibrary;
};

TEST_F(PublicKeyUser, RecordCarriesTheEncryptedKeyAndAKeyCheckOfTheCipher)
{
    CQvtUser user;
    ASSERT_EQ(user.CreatePublicKeyUser(mCipher, &mLibrary, mKeyId.data(), true, true), CErrorState());
    EXPECT_TRUE(user.HasPublicKey());
    EXPECT_TRUE(user.IsReadOnly());
    const Bytes record = RecordOf(user);
    // The record is the 104-byte header followed by the library's encrypted output.
    ASSERT_EQ(record.size(), 104u + mLibrary.encryptOutputSize);
    EXPECT_EQ(test::LE32(record, 4), uint32_t{QVT_PUBLIC_KEY_USER_TYPE});
    EXPECT_EQ(test::LE32(record, 8), record.size());
    // Both `true` arguments appear in the flags: read-only, and the second-public-key bit.
    EXPECT_EQ(test::LE32(record, 12), QVT_USER_READ_ONLY | QVT_USER_SECOND_PUBLIC_KEY);
    EXPECT_EQ(test::LE32(record, 32), 104u);
    EXPECT_EQ(test::LE32(record, 36), mLibrary.encryptOutputSize);
    // Layout: key id at 40..72, key check at 72..88, zeros at 88..104, payload from 104.
    EXPECT_EQ(Bytes(record.begin() + 40, record.begin() + 72), mKeyId);
    EXPECT_EQ(Hex(Bytes(record.begin() + 72, record.begin() + 88)), Hex(ExpectedKeyCheck(mKeyId)));
    EXPECT_EQ(Bytes(record.begin() + 88, record.begin() + 104), Bytes(16, 0));
    uint8_t keyId[32];
    ASSERT_EQ(user.GetPublicKeyId(keyId), CErrorState());
    EXPECT_EQ(Bytes(keyId, keyId + 32), mKeyId);
    // Only the cipher's 32 key bytes went to the library.
    EXPECT_EQ(record[104] | record[105] << 8, 32);

    // A check block cut to whole cipher blocks, or shorter than one block.
    for (uint32_t length : {20u, 8u}) {
        SCOPED_TRACE(length);
        // With a length of 20, one whole 16-byte block is used and the check matches the
        // reference. With 8, which is under a block, the check field stays zero. Unlock still
        // succeeds in both cases.
        mLibrary.checkLength = length;
        ASSERT_EQ(user.CreatePublicKeyUser(mCipher, &mLibrary, mKeyId.data(), false, false), CErrorState());
        const Bytes cut = RecordOf(user);
        const Bytes expected = length >= 16 ? ExpectedKeyCheck(mKeyId) : Bytes(16, 0);
        EXPECT_EQ(Hex(Bytes(cut.begin() + 72, cut.begin() + 88)), Hex(expected));
        ASSERT_EQ(Unlock(user), CErrorState());
    }
}

TEST_F(PublicKeyUser, UnlockLogsInDecryptsChecksAndLogsOut)
{
    CQvtUser user;
    ASSERT_EQ(user.CreatePublicKeyUser(mCipher, &mLibrary, mKeyId.data(), false, false), CErrorState());
    mLibrary.calls.clear();
    ASSERT_EQ(Unlock(user), CErrorState());
    // A successful unlock makes exactly these library calls, in this order, ending with a log-out.
    EXPECT_EQ(mLibrary.calls, (std::vector<std::string>{"QuerySessionRefresh", "GetKeyInfo", "Login",
                                                        "MakeKeyCheck", "GetDecryptSize", "PrivateDecrypt",
                                                        "Logout"}));
    CCipherContext unlocked(AES_ALGORITHM, CBC_MODE);
    ASSERT_EQ(user.GetCipherContext(unlocked), CErrorState());
    EXPECT_EQ(KeyOf(unlocked), KeyOf(mCipher));
    EXPECT_EQ(EncryptSectors(unlocked, 3), EncryptSectors(mCipher, 3));

    // Unlocked, nothing more is asked.
    mLibrary.calls.clear();
    // An already unlocked user returns at once and makes no library calls, whatever PIN is given.
    EXPECT_EQ(Unlock(user, "wrong"), CErrorState());
    EXPECT_TRUE(mLibrary.calls.empty());
    user.Lock();
    // After Lock, the PIN matters again, and a wrong one fails as a wrong passphrase.
    EXPECT_EQ(Unlock(user, "wrong").ErrorCode(), eQvtError_WrongPassphrase);
    EXPECT_FALSE(user.IsCipheringEnabled());
}

TEST_F(PublicKeyUser, AnAllZeroIdentifierSkipsKeyInfoAndLogIn)
{
    CQvtUser user;
    ASSERT_EQ(user.CreatePublicKeyUser(mCipher, &mLibrary, mZeroId.data(), false, false), CErrorState());
    mLibrary.keys[FakeKeyLibrary::Id(mZeroId.data())].loginNeeded = false;
    mLibrary.calls.clear();
    // Because the identifier is all zero and no log-in is needed, an empty PIN succeeds without
    // key info, log-in or log-out.
    ASSERT_EQ(Unlock(user, ""), CErrorState());
    EXPECT_EQ(mLibrary.CallCount("GetKeyInfo"), 0u);
    EXPECT_EQ(mLibrary.CallCount("Login"), 0u);
    EXPECT_EQ(mLibrary.CallCount("Logout"), 0u);
}

TEST_F(PublicKeyUser, ACancelledLogInLeavesTheUserLocked)
{
    CQvtUser user;
    ASSERT_EQ(user.CreatePublicKeyUser(mCipher, &mLibrary, mKeyId.data(), false, false), CErrorState());
    mLibrary.loginAnswer = CErrorState(eQvtError_Cancelled);
    EXPECT_EQ(Unlock(user).ErrorCode(), eQvtError_Cancelled);
    EXPECT_FALSE(user.IsCipheringEnabled());
    // The log-in never succeeded, so nothing is decrypted and no log-out is owed.
    EXPECT_EQ(mLibrary.CallCount("PrivateDecrypt"), 0u);
    EXPECT_EQ(mLibrary.CallCount("Logout"), 0u);
    // Clearing the scripted answer lets the same user unlock on the next try.
    mLibrary.loginAnswer = {};
    EXPECT_EQ(Unlock(user), CErrorState());
}

TEST_F(PublicKeyUser, ADueSessionSearchRunsFirstAndItsFailureCountsForAKeyWithoutRecord)
{
    CQvtUser named;
    ASSERT_EQ(named.CreatePublicKeyUser(mCipher, &mLibrary, mKeyId.data(), false, false), CErrorState());
    CQvtUser unnamed;
    ASSERT_EQ(unnamed.CreatePublicKeyUser(mCipher, &mLibrary, mZeroId.data(), false, false), CErrorState());
    mLibrary.keys[FakeKeyLibrary::Id(mZeroId.data())].loginNeeded = false;

    mLibrary.refreshDue = true;
    // Both users face the same due refresh that fails with code 77.
    mLibrary.refreshAnswer = CErrorState(eQvtError_PublicKey, 77);
    // The key's record is asked for next, and its answer is the one that
    // counts.
    EXPECT_EQ(Unlock(named), CErrorState());
    EXPECT_EQ(mLibrary.CallCount("RefreshSession"), 1u);
    // The unnamed user has no key record to fall back on, so the refresh failure
    // (eQvtError_PublicKey, 77) is its result.
    EXPECT_EQ(Unlock(unnamed), CErrorState(eQvtError_PublicKey, 77));
    EXPECT_FALSE(unnamed.IsCipheringEnabled());
}

TEST_F(PublicKeyUser, LibraryAnswersBeyondTheirBuffersAndBadKeysAreRefused)
{
    struct Case {
        const char* name;
        void (*script)(FakeKeyLibrary&);
        int32_t createError;
        int32_t unlockError;
    };
    // Worked bounds: 0x8000 - 103 makes a record of 104 + 0x7F99 = 0x8001 bytes, which is refused,
    // while 0x8000 - 104 gives exactly 0x8000, which is accepted. An output of 31 bytes, or a
    // decrypted key of 31, is under the cipher's 32 key bytes.
    const Case cases[] = {
        {"encrypted length beyond its buffer", [](FakeKeyLibrary& l) { l.encryptLengthOverride = 257; },
         kMalformed, 0},
        {"check length beyond its buffer", [](FakeKeyLibrary& l) { l.checkLength = 129; }, kMalformed, 0},
        {"output smaller than the cipher key", [](FakeKeyLibrary& l) { l.encryptOutputSize = 31; },
         eQvtError_InvalidArgument, 0},
        {"record beyond 0x8000 bytes", [](FakeKeyLibrary& l) { l.encryptOutputSize = 0x8000 - 103; },
         eQvtError_InvalidArgument, 0},
        {"largest record", [](FakeKeyLibrary& l) { l.encryptOutputSize = 0x8000 - 104; }, 0, 0},
        {"decrypted length beyond its buffer", [](FakeKeyLibrary& l) { l.decryptLengthOverride = 257; }, 0,
         kMalformed},
        {"decrypted key too short", [](FakeKeyLibrary& l) { l.decryptLengthOverride = 31; }, 0, kMalformed},
        {"key missing", [](FakeKeyLibrary& l) { l.keys.clear(); }, eQvtError_PublicKey, eQvtError_PublicKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Separate copies of the library let each case's script affect the create and unlock
        // phases independently of the fixture's library.
        FakeKeyLibrary creating = mLibrary;
        FakeKeyLibrary unlocking = mLibrary;
        CQvtUser user;
        // When creation must fail, the user stays unassigned and the unlock step is skipped.
        if (c.createError != 0) {
            c.script(creating);
            EXPECT_EQ(user.CreatePublicKeyUser(mCipher, &creating, mKeyId.data(), false, false).ErrorCode(),
                      c.createError);
            EXPECT_FALSE(user.IsAssigned());
            continue;
        }
        c.script(creating);
        ASSERT_EQ(user.CreatePublicKeyUser(mCipher, &creating, mKeyId.data(), false, false), CErrorState());
        c.script(unlocking);
        EXPECT_EQ(user.Unlock("123456", 6, AES_ALGORITHM, mIV.data(), &unlocking).ErrorCode(), c.unlockError);
        EXPECT_EQ(user.IsCipheringEnabled(), c.unlockError == 0);
        // A key that was logged in is logged out whatever came of it.
        EXPECT_EQ(unlocking.CallCount("Logout"), unlocking.CallCount("Login"));
    }
}

TEST_F(PublicKeyUser, AKeyThatDoesNotMatchTheCheckIsRefused)
{
    CQvtUser user;
    ASSERT_EQ(user.CreatePublicKeyUser(mCipher, &mLibrary, mKeyId.data(), false, false), CErrorState());
    Bytes record = RecordOf(user);
    // Flipping one bit of the key check makes the decrypted key fail the comparison. The record
    // still imports, but unlock reports it as malformed.
    record[72] ^= 1;
    ASSERT_EQ(user.Import(record.data(), static_cast<uint32_t>(record.size())), CErrorState());
    EXPECT_EQ(Unlock(user).ErrorCode(), kMalformed);
    EXPECT_FALSE(user.IsCipheringEnabled());
    // A failed log-out after a decided unlock changes nothing.
    record[72] ^= 1;
    ASSERT_EQ(user.Import(record.data(), static_cast<uint32_t>(record.size())), CErrorState());
    mLibrary.logoutAnswer = CErrorState(eQvtError_PublicKey, 5);
    // The unlock had already succeeded, so the log-out error is not returned.
    EXPECT_EQ(Unlock(user), CErrorState());
}

TEST_F(PublicKeyUser, ImagesCarryOneUserPerIdentifier)
{
    const Bytes secondId(32, 0x3B);
    // The second identifier's entry sets the first field to false and the PIN to "".
    mLibrary.keys[FakeKeyLibrary::Id(secondId.data())] = {false, ""};
    struct Case {
        const char* name;
        const uint8_t* second;
        Bytes frontId; // the user header that comes first
        uint32_t frontFlags;
    };
    // Each case says which key identifier and flags the independent reader must find in user 1.
    // All three expect mKeyId with no flags in user 2.
    const Case cases[] = {
        {"one identifier", mZeroId.data(), mKeyId, 0},
        {"no second identifier", nullptr, mKeyId, 0},
        {"two identifiers", secondId.data(), secondId, QVT_USER_SECOND_PUBLIC_KEY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQvControlFile control(test::FixedClock);
        CCipherContext cipher;
        // Here the passphrase and user name are null and the library with its key identifiers is
        // given, so the CD image's users are public-key users.
        ASSERT_EQ(control.Create(FILE_CDROM_IMAGE_TYPE, "cd", 1, AES_ALGORITHM, CBC_MODE, 1, kUserImageSize, true,
                                 nullptr, nullptr, &mLibrary, mKeyId.data(), c.second, &mPool, &cipher),
                  CErrorState());
        ASSERT_TRUE(control.SetMountInfo(*test::CdMountInfo(3), true).IsntError());
        WriteChain(control, "pk.qvt");
        auto python = PythonReads("pk.qvt");
        EXPECT_EQ(python["status"], "ok");
        EXPECT_EQ(python["1.record"], "publickey");
        EXPECT_EQ(python["1.key_id"], Hex(c.frontId));
        EXPECT_EQ(python["1.user_flags"], std::to_string(c.frontFlags));
        EXPECT_EQ(python["2.key_id"], Hex(mKeyId));
        EXPECT_EQ(python["2.user_flags"], "0");

        CQvControlFile read;
        ASSERT_EQ(ReadChain(read, "pk.qvt"), CErrorState());
        CQvtUser users[2];
        ASSERT_EQ(read.GetUsers(users, 2), CErrorState());
        for (CQvtUser& user : users) {
            // Every user read back must unlock with the same PIN and encrypt sector 9 exactly as
            // the creator's context does.
            ASSERT_EQ(read.UnlockUser(user, "123456", 6, &mLibrary), CErrorState());
            CCipherContext unlocked(AES_ALGORITHM, CBC_MODE);
            ASSERT_EQ(user.GetCipherContext(unlocked), CErrorState());
            EXPECT_EQ(EncryptSectors(unlocked, 9), EncryptSectors(cipher, 9));
        }
    }
}

} // namespace
} // namespace Qvt
