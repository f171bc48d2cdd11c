// Public-key users on SoftHSM2 tokens through the real library, bound by a
// holder and seen through CHalvornKeyLibrary: images with one and two keys
// written, read and unlocked, the key check against Crypto++ and Python's
// hashlib, the library's answers as the users' errors, and a stub library
// that cancels the log-in.
#include <gtest/gtest.h>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "External/Halvorn/tests/TokenFixture.h"
#include "Shared/Image/HalvornKeyLibrary.h"
#include "Shared/Image/QvtUserHeader.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {
namespace {

using Halvorn::test::CTokenFixture;
using Halvorn::test::WindowsPath;
using test::Bytes;
using test::Hex;

// 1 << 20 = 1048576 bytes, handed to Create as the image size of every image these tests write.
constexpr uint64_t kImageSize = 1 << 20;

// The host's side, as a test double: the session search opens the session
// on SoftHSM2 and counts the searches; it is never asked for a PIN.
class CSearchingCallback : public IDynHalvornCallback {
public:
    // Counts every call. The first call finds no session and opens one on the SoftHSM2 module, and
    // each later call only refreshes the open slot, so the count says how many sessions were
    // sought.
    int32_t RefreshSession(CDynHalvornHelper* holder) override
    {
        ++searches;
        CDynHalvorn* binding = holder->GetBinding();
        return holder->HasSession()
                   ? CDynHalvorn::Call(binding->HalvornRefreshSession, *holder->SessionSlot())
                   : CDynHalvorn::Call(binding->HalvornOpenSession, holder->SessionSlot(), module.c_str());
    }
    // No test expects a prompt, so a call here fails the test and answers kHalvornPromptFailed.
    int32_t AskKeyPassphrase(CDynHalvornHelper*, uint8_t*, uint32_t*, uint32_t, const uint8_t*,
                             SHalvornPromptOptions*) override
    {
        ADD_FAILURE() << "asked for a PIN";
        return kHalvornPromptFailed;
    }

    // Kept as a member so the string whose c_str goes to HalvornOpenSession lives as long as the
    // callback.
    std::string module = WindowsPath(Halvorn::test::kSoftHsmModule);
    int searches = 0;
};

// Reads into 128 bytes, then trims to GetKeySize, so keys compare only on their own bytes; the
// buffer holds keys of at most 128 bytes.
Bytes KeyOf(const CCipherContext& cipher)
{
    Bytes key(128);
    cipher.GetKey(key.data());
    key.resize(cipher.GetKeySize());
    return key;
}

// Fills four blocks with i * 31 + 7 (7, 38, 69, ...) and encrypts them in place from sector 5.
// Equal results from two contexts show they encrypt alike, not only that their keys match.
Bytes EncryptSectors(CCipherContext& cipher)
{
    Bytes data(4 * CIPHER_BLOCK_SIZE);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    EXPECT_TRUE(cipher.EncryptSectors(5, CIPHER_BLOCK_SIZE, data.data(), data.data(), 4).IsntError());
    return data;
}

class HalvornKeyUsers : public test::ControlFileTest {
protected:
    void SetUp() override
    {
        // The library path and callback go on the holder before any test touches mLibrary, which
        // was bound to that holder at construction.
        test::ControlFileTest::SetUp();
        mHolder.SetLibraryPath(WindowsPath(HALVORN_LIBRARY));
        mHolder.SetCallback(&mCallback);
    }

    CErrorState Unlock(CQvtUser& user, const std::string& pin, CQvControlFile& control)
    {
        // The PIN's length is passed apart from its text, so an empty string unlocks with length
        // 0.
        return control.UnlockUser(user, pin.c_str(), static_cast<uint32_t>(pin.size()), &mLibrary);
    }

    // Writes "pk.qvt" with a public-key user for each identifier; `cipher`
    // gets the image key.
    void WriteImage(const std::vector<uint8_t>& first, const uint8_t* second, CCipherContext& cipher)
    {
        CQvControlFile control(test::FixedClock);
        // first is always given, and second may be null for an image with one key; the library
        // builds the users and cipher receives the image key.
        ASSERT_EQ(control.Create(FILE_CDROM_IMAGE_TYPE, "cd", 1, AES_ALGORITHM, CBC_MODE, 1, kImageSize, true,
                                 nullptr, nullptr, &mLibrary, first.data(), second, &mPool, &cipher),
                  CErrorState());
        ASSERT_TRUE(control.SetMountInfo(*test::CdMountInfo(3), true).IsntError());
        WriteChain(control, "pk.qvt");
    }

    CTokenFixture mTokens;
    CSearchingCallback mCallback;
    CDynHalvornHelper mHolder;
    // Declared after mHolder, so the holder it refers to is built first and outlives it.
    CHalvornKeyLibrary mLibrary{mHolder};
    CQvtGlobalRandomPool mPool;
};

TEST_F(HalvornKeyUsers, ImagesWithOneAndTwoKeysUnlockWithEachKeysPin)
{
    const std::vector<uint8_t> keyA = Halvorn::test::KeyA();
    const std::vector<uint8_t> shared = Halvorn::test::Shared2();
    struct Case {
        const char* what;
        const uint8_t* second;
        std::vector<std::pair<std::vector<uint8_t>, std::string>> users; // identifier, PIN, in file order
    } cases[] = {
        {"one key", nullptr, {{keyA, "1234"}}},
        {"two keys", shared.data(), {{shared, "5678"}, {keyA, "1234"}}},
    };
    // The two-key image is written with KeyA first and Shared2 second, yet Shared2's user comes
    // first in the file, which is the order users records.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCipherContext cipher;
        // Each case rewrites the same pk.qvt, so the second case never reads the first case's
        // image.
        WriteImage(keyA, c.second, cipher);
        auto python = PythonReads("pk.qvt");
        ASSERT_EQ(python["status"], "ok");

        CQvControlFile read;
        ASSERT_EQ(ReadChain(read, "pk.qvt"), CErrorState());
        CQvtUser users[2];
        EXPECT_EQ(read.GetUsers(users, static_cast<uint32_t>(c.users.size())), CErrorState());
        for (size_t i = 0; i < c.users.size(); ++i) {
            const auto& [id, pin] = c.users[i];
            // The Python reader numbers users from 1, hence i + 1.
            EXPECT_EQ(python[std::to_string(i + 1) + ".key_id"], Hex(Bytes(id.begin(), id.end())));
            // Payload: one RSA block of the key.
            uint8_t storedId[32];
            ASSERT_EQ(users[i].GetPublicKeyId(storedId), CErrorState());
            EXPECT_EQ(std::memcmp(storedId, id.data(), 32), 0);
            // A PIN with a 9 appended, such as 12349 for 1234, is refused as a wrong passphrase
            // and leaves ciphering off.
            EXPECT_EQ(Unlock(users[i], pin + "9", read), CErrorState(eQvtError_WrongPassphrase, 0));
            EXPECT_FALSE(users[i].IsCipheringEnabled());
            ASSERT_EQ(Unlock(users[i], pin, read), CErrorState());
            CCipherContext unlocked(AES_ALGORITHM, CBC_MODE);
            ASSERT_EQ(users[i].GetCipherContext(unlocked), CErrorState());
            // Once unlocked, the user's context must hold the writer's key and encrypt the same
            // sectors to the same bytes.
            EXPECT_EQ(KeyOf(unlocked), KeyOf(cipher));
            EXPECT_EQ(EncryptSectors(unlocked), EncryptSectors(cipher));
        }
    }
    // Both cases, every write and every unlock ran on the one session opened by the first search.
    EXPECT_EQ(mCallback.searches, 1) << "one session serves every call";
}

TEST_F(HalvornKeyUsers, TheKeyCheckIsAesOfHashlibsCheckBlockUnderTheImageKey)
{
    CCipherContext cipher;
    WriteImage(Halvorn::test::Shared2(), nullptr, cipher);
    CQvControlFile read;
    ASSERT_EQ(ReadChain(read, "pk.qvt"), CErrorState());
    CQvtUser user;
    ASSERT_EQ(read.GetUsers(&user, 1), CErrorState());
    Bytes record(user.GetSize());
    ASSERT_EQ(user.Export(record.data(), static_cast<uint32_t>(record.size())), CErrorState());
    // 1024 bits / 8 = 128 bytes.
    EXPECT_EQ(test::LE32(record, 36), 128u) << "the payload is one block of the 1024-bit key";

    // The oracle reads the public key's DER file and prints hex, and its first 32 digits give the
    // 16-byte check block.
    std::string hex = CTokenFixture::Run(std::string("python3 '") + HALVORN_KEY_CHECK_ORACLE + "' '" +
                                         mTokens.File("shared.pub.der") + "'");
    ASSERT_GE(hex.size(), 32u);
    Bytes block(16);
    for (size_t i = 0; i < 16; ++i)
        block[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    Bytes expected(16);
    // ECB over a single 16-byte block, so no IV enters; the key is the image key the writer
    // received.
    CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption aes(KeyOf(cipher).data(), KeyOf(cipher).size());
    aes.ProcessData(expected.data(), block.data(), 16);
    // The 16 bytes at offsets 72 to 87 of the exported record hold the encrypted check block.
    EXPECT_EQ(Hex(Bytes(record.begin() + 72, record.begin() + 88)), Hex(expected));
}

TEST_F(HalvornKeyUsers, AnAllZeroIdentifierIsNeitherLookedUpNorLoggedIn)
{
    // A key whose CKA_ID is one zero byte: its identifier is all zeros.
    int status = 0;
    CTokenFixture::Pkcs11Tool("--token-label 'Card 2' --login --pin 5678 --keypairgen --key-type rsa:1024 "
                              "--id 00 --label Zero",
                              &status);
    // A nonzero status from pkcs11-tool stops the test before any image is written.
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> zero(32, 0);
    CCipherContext cipher;
    WriteImage(zero, nullptr, cipher);
    CQvControlFile read;
    ASSERT_EQ(ReadChain(read, "pk.qvt"), CErrorState());
    CQvtUser user;
    ASSERT_EQ(read.GetUsers(&user, 1), CErrorState());

    // No log-in was made with the PIN given: the private key stays hidden.
    EXPECT_EQ(Unlock(user, "5678", read), CErrorState(eQvtError_PublicKey, static_cast<uint32_t>(-499978)));
    EXPECT_FALSE(user.IsCipheringEnabled());
    // Logged in by other means, the user unlocks.
    ASSERT_EQ(mLibrary.Login(Halvorn::test::Shared2().data(), "5678", 4), CErrorState());
    // Login went through the same holder as Unlock, which here passes an empty PIN of length 0.
    ASSERT_EQ(Unlock(user, "", read), CErrorState());
    CCipherContext unlocked(AES_ALGORITHM, CBC_MODE);
    ASSERT_EQ(user.GetCipherContext(unlocked), CErrorState());
    EXPECT_EQ(KeyOf(unlocked), KeyOf(cipher));
}

TEST_F(HalvornKeyUsers, WithoutTheLibraryEveryCallIsMinusNinetyNineFiveHundred)
{
    CDynHalvornHelper holder;
    // A holder of its own, with no callback, pointed at a Halvorn.dll under the state root instead
    // of the real library.
    holder.SetLibraryPath(WindowsPath(test::StateRootPath() + "/Halvorn.dll"));
    CHalvornKeyLibrary library(holder);
    CCipherContext cipher;
    ASSERT_TRUE(cipher.Init(AES_ALGORITHM, CBC_MODE).IsntError());
    // 128 bytes of 0x3C and a zero IV only give the context a key to attach; CreatePublicKeyUser
    // must fail with kHalvornMissingEntry before assigning the user.
    const Bytes key(128, 0x3C);
    const Bytes iv(16, 0);
    ASSERT_TRUE(cipher.AttachKey(key.data(), iv.data()).IsntError());
    CQvtUser user;
    EXPECT_EQ(user.CreatePublicKeyUser(cipher, &library, Halvorn::test::KeyA().data(), false, false),
              CErrorState(eQvtError_PublicKey, static_cast<uint32_t>(kHalvornMissingEntry)));
    EXPECT_FALSE(user.IsAssigned());
}

TEST_F(HalvornKeyUsers, ALogInTheLibraryCancelsLeavesTheUserLocked)
{
    CDynHalvornHelper holder;
    holder.SetLibraryPath(WindowsPath(HALVORN_CANCELLING_STUB));
    // A callback of its own, so this stub's session search does not count toward the fixture's.
    CSearchingCallback callback;
    holder.SetCallback(&callback);
    CHalvornKeyLibrary library(holder);

    // A public-key user made by hand; the stub asks for a log-in and cancels it.
    Bytes record(104 + 128, 0);
    // A 232-byte record: the words at 32 and 36 are 104 and 128, and 104 + 128 equals the size
    // written at 8, so 128 bytes follow the first 104.
    test::PutLE32(record, 0, 0xDCA279E1);
    test::PutLE32(record, 4, QVT_PUBLIC_KEY_USER_TYPE);
    test::PutLE32(record, 8, static_cast<uint32_t>(record.size()));
    test::PutLE32(record, 32, 104);
    test::PutLE32(record, 36, 128);
    record[40] = 0x07;
    CQvtUser user;
    ASSERT_EQ(user.Import(record.data(), static_cast<uint32_t>(record.size())), CErrorState());
    const Bytes iv(16, 0);
    // The stub cancels the log-in it asks for, so Unlock answers eQvtError_Cancelled with code 0
    // and the user stays locked.
    EXPECT_EQ(user.Unlock("1234", 4, AES_ALGORITHM, iv.data(), &library), CErrorState(eQvtError_Cancelled, 0));
    EXPECT_FALSE(user.IsCipheringEnabled());
}

} // namespace
} // namespace Qvt
