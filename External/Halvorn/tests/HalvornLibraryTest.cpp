// The library through its binding, on SoftHSM2 tokens, judged by
// pkcs11-tool, openssl and Python's hashlib.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "External/Halvorn/HalvornAnswers.h"
#include "External/Halvorn/tests/TokenFixture.h"
#include "Shared/include/Halvorn/DynHalvorn.h"
#include "Shared/include/Halvorn/MapHalvornResult.h"

namespace Halvorn {
namespace {

using namespace test;
using Qvt::CErrorState;

// Passed as each call's trailing argument, which the exports leave unnamed and ignore.
constexpr uint32_t kFlags = 0x20000;

// Seeded with the length, so the bytes repeat on every run and differ between lengths.
std::vector<uint8_t> RandomBytes(size_t n)
{
    std::mt19937 random(static_cast<uint32_t>(n));
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

class HalvornLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(mLibrary.Module(), nullptr);
        // The open answers 0 only if the module loads and its first search finds a token.
        ASSERT_EQ(mLibrary.HalvornOpenSession(&mSession, WindowsPath(kSoftHsmModule).c_str()), 0);
        ASSERT_NE(mSession, 0u);
    }
    void TearDown() override
    {
        // A test without a session has nothing to close, and a failed close fails the test.
        if (mSession != 0) {
            EXPECT_EQ(mLibrary.HalvornCloseSession(mSession), 0);
        }
    }

    SPubKeyInfo Info(const std::vector<uint8_t>& id)
    {
        SPubKeyInfo info{};
        EXPECT_EQ(mLibrary.HalvornGetKeyInfo(mSession, id.data(), &info), 0);
        return info;
    }

    std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& id, const std::vector<uint8_t>& plain)
    {
        // 512 bytes hold the payload of any modulus up to 4096 bits. The buffer is then cut to the
        // length the library reports.
        std::vector<uint8_t> payload(512);
        uint32_t length = static_cast<uint32_t>(payload.size());
        EXPECT_EQ(mLibrary.HalvornPublicEncrypt(mSession, id.data(), plain.data(), static_cast<uint32_t>(plain.size()),
                                                payload.data(), &length, kFlags),
                  0);
        payload.resize(length);
        return payload;
    }

    std::string ExportPublicKey(const std::string& token, const std::vector<uint8_t>& id)
    {
        // The file is named after the identifier in hex, so exports of different keys do not
        // overwrite each other.
        const std::string file = mTokens.File(RawIdHex(id.data()) + ".pub.der");
        int status = 0;
        CTokenFixture::Pkcs11Tool("--token-label '" + token + "' --read-object --type pubkey --id " +
                                      RawIdHex(id.data()) + " -o '" + file + "'",
                                  &status);
        EXPECT_EQ(status, 0);
        return file;
    }

    std::string ErrorText(int32_t answer)
    {
        char text[512];
        EXPECT_EQ(mLibrary.HalvornGetErrorText(answer, text, sizeof text), 0);
        return text;
    }

    CTokenFixture mTokens;
    CDynHalvorn mLibrary{WindowsPath(HALVORN_LIBRARY).c_str()};
    uint32_t mSession = 0;
};

TEST(HalvornExports, TheLibraryExportsExactlyItsOrdinalTable)
{
    // Lists the names of the library's defined dynamic symbols, drops blank lines and sorts them.
    // An extra export or a missing one then makes the text differ.
    const std::string exported = CTokenFixture::Run(std::string("nm -D --defined-only '") + HALVORN_LIBRARY +
                                                    "' | awk '{print $3}' | grep -v '^$' | sort");
    std::ifstream expected(HALVORN_EXPECTED_SYMBOLS);
    std::stringstream table;
    table << expected.rdbuf();
    EXPECT_EQ(exported, table.str());
}

TEST(HalvornExports, TheBindingFindsEveryOrdinalTheLibraryHas)
{
    CDynHalvorn library(WindowsPath(HALVORN_LIBRARY).c_str());
    for (auto entry : {reinterpret_cast<void*>(library.HalvornOpenSession),
                       reinterpret_cast<void*>(library.HalvornCloseSession),
                       reinterpret_cast<void*>(library.HalvornRefreshSession),
                       reinterpret_cast<void*>(library.HalvornEnumKeys),
                       reinterpret_cast<void*>(library.HalvornGetKeyInfo),
                       reinterpret_cast<void*>(library.HalvornQuerySession),
                       reinterpret_cast<void*>(library.HalvornGetKeySizes),
                       reinterpret_cast<void*>(library.HalvornGetDecryptSize),
                       reinterpret_cast<void*>(library.HalvornLogin),
                       reinterpret_cast<void*>(library.HalvornMakeKeyCheck),
                       reinterpret_cast<void*>(library.HalvornPublicEncrypt),
                       reinterpret_cast<void*>(library.HalvornPrivateDecrypt),
                       reinterpret_cast<void*>(library.HalvornGetErrorText)})
        EXPECT_NE(entry, nullptr);
    // Resolved by the binding, never called, and not the library's.
    EXPECT_EQ(library.Ordinal1, nullptr);
    EXPECT_EQ(library.Ordinal47, nullptr);
}

TEST_F(HalvornLibrary, EnumKeysListsWhatPkcs11ToolShows)
{
    const std::set<SToolKey> expected = ToolListedKeys();
    ASSERT_EQ(expected.size(), 5u); // Key A, Key B, both "Shared", "Public only"

    uint32_t count = 0;
    // A null array asks only for the count, and the export ignores the three trailing numbers.
    ASSERT_EQ(mLibrary.HalvornEnumKeys(mSession, nullptr, &count, 8, 1, 7), 0);
    ASSERT_EQ(count, expected.size());

    // Too small an array: the number comes back, nothing is written.
    std::vector<SPubKeyInfo> infos(count + 1);
    // The 0xA5 filler shows any record the library writes.
    std::memset(infos.data(), 0xA5, infos.size() * sizeof(SPubKeyInfo));
    uint32_t shortCount = count - 1;
    EXPECT_EQ(mLibrary.HalvornEnumKeys(mSession, infos.data(), &shortCount, 8, 1, 7), kHalvornBufferTooSmall);
    EXPECT_EQ(shortCount, count);
    EXPECT_EQ(infos[0].keyId[0], 0xA5);

    uint32_t roomy = count + 1;
    ASSERT_EQ(mLibrary.HalvornEnumKeys(mSession, infos.data(), &roomy, 8, 1, 7), 0);
    ASSERT_EQ(roomy, count);
    EXPECT_EQ(infos[count].keyId[0], 0xA5) << "a record past the count was written";
    std::set<SToolKey> enumerated;
    for (uint32_t i = 0; i < count; ++i) {
        const SPubKeyInfo& info = infos[i];
        const uint32_t bits = info.keyBits; // a packed field: copied, never bound
        enumerated.insert({RawIdHex(info.keyId), info.location, info.name, bits});
        // No log-in has happened yet, so every key's token still needs one.
        EXPECT_EQ(info.needsLogin, 1);
        EXPECT_STREQ(info.algorithm, "RSA");
        const uint32_t words[3] = {info.reserved1, info.reserved2, info.reserved3};
        EXPECT_EQ(std::vector<uint32_t>(words, words + 3), (std::vector<uint32_t>{1, 0, 1}));
        SPubKeyInfo single{};
        ASSERT_EQ(mLibrary.HalvornGetKeyInfo(mSession, info.keyId, &single), 0);
        // The single lookup must give the same bytes as enumeration, padding included.
        EXPECT_EQ(std::memcmp(&single, &info, sizeof info), 0);
    }
    EXPECT_EQ(enumerated, expected);
}

TEST_F(HalvornLibrary, SizesFollowTheModulus)
{
    // k is the modulus in bytes, so Key A's encryption sizes are 214, 256, 256 and its decryption
    // sizes are 256, 214, 256.
    for (const auto& [id, k] : {std::make_pair(KeyA(), 256u), std::make_pair(KeyB(), 128u)}) {
        uint32_t sizes[3] = {};
        ASSERT_EQ(mLibrary.HalvornGetKeySizes(mSession, id.data(), &sizes[0], &sizes[1], &sizes[2], kFlags), 0);
        EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + 3), (std::vector<uint32_t>{k - 42, k, k}));
        ASSERT_EQ(mLibrary.HalvornGetDecryptSize(mSession, id.data(), &sizes[0], &sizes[1], &sizes[2], kFlags), 0);
        EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + 3), (std::vector<uint32_t>{k, k - 42, k}));
    }
}

TEST_F(HalvornLibrary, Pkcs11ToolOpensWhatPublicEncryptWrote)
{
    // 214 bytes is the most Key A takes, 256 - 42. Key B gets a 32-byte plain text.
    for (const auto& [id, plainLength] : {std::make_pair(KeyA(), 214u), std::make_pair(KeyB(), 32u)}) {
        const std::vector<uint8_t> plain = RandomBytes(plainLength);
        const std::vector<uint8_t> payload = Encrypt(id, plain);
        const SPubKeyInfo info = Info(id);
        const uint32_t bits = info.keyBits;
        // The payload is a single block as long as the modulus.
        EXPECT_EQ(payload.size(), bits / 8);
        WriteFile(mTokens.File("payload"), payload.data(), payload.size());
        int status = 0;
        // pkcs11-tool logs in and decrypts with the same OAEP parameters, so equal plain text
        // shows the payload's padding is standard.
        CTokenFixture::Pkcs11Tool("--token-label '卡一' --login --pin 1234 --decrypt -m RSA-PKCS-OAEP "
                                  "--hash-algorithm SHA-1 --mgf MGF1-SHA1 --id " +
                                      RawIdHex(id.data()) + " --input-file '" + mTokens.File("payload") +
                                      "' --output-file '" + mTokens.File("plain") + "'",
                                  &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ReadFile(mTokens.File("plain")), plain);
    }
}

TEST_F(HalvornLibrary, PrivateDecryptOpensOpensslOaepAfterTheLogIn)
{
    const std::vector<uint8_t> plain = RandomBytes(48);
    WriteFile(mTokens.File("plain"), plain.data(), plain.size());
    const std::string publicKey = ExportPublicKey("卡一", KeyB());
    int status = 0;
    // openssl encrypts with the exported public key under the same OAEP parameters, so the library
    // must open a payload it did not make.
    CTokenFixture::Run("openssl pkeyutl -encrypt -pubin -keyform DER -inkey '" + publicKey +
                           "' -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1 -in '" +
                           mTokens.File("plain") + "' -out '" + mTokens.File("payload") + "'",
                       &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> payload = ReadFile(mTokens.File("payload"));
    const std::vector<uint8_t> id = KeyB();

    std::vector<uint8_t> output(128, 0xEE);
    uint32_t length = static_cast<uint32_t>(output.size());
    // Before any log-in the private key is not found and the token needs a log-in, so the answer
    // is kNotLoggedIn rather than a missing key.
    EXPECT_EQ(mLibrary.HalvornPrivateDecrypt(mSession, id.data(), payload.data(), 128, output.data(), &length, kFlags),
              kNotLoggedIn);

    ASSERT_EQ(mLibrary.HalvornLogin(mSession, id.data(), "1234", 4, 1), 0);
    // A log-in through one key shows at once in that key's description.
    EXPECT_EQ(Info(id).needsLogin, 0);
    // An output too small for the plain text: its length comes back, the
    // buffer stays as it was.
    length = 47;
    EXPECT_EQ(mLibrary.HalvornPrivateDecrypt(mSession, id.data(), payload.data(), 128, output.data(), &length, kFlags),
              kHalvornBufferTooSmall);
    EXPECT_EQ(length, 48u);
    EXPECT_EQ(output[0], 0xEE);

    length = static_cast<uint32_t>(output.size());
    ASSERT_EQ(mLibrary.HalvornPrivateDecrypt(mSession, id.data(), payload.data(), 128, output.data(), &length, kFlags),
              0);
    output.resize(length);
    EXPECT_EQ(output, plain);

    // A zero login logs out, no PIN is needed, and the token again needs a log-in.
    EXPECT_EQ(mLibrary.HalvornLogin(mSession, id.data(), nullptr, 0, 0), 0);
    EXPECT_EQ(Info(id).needsLogin, 1);
}

TEST_F(HalvornLibrary, TheKeyCheckIsHashlibsAndTheSameOnBothTokens)
{
    // The check always fills all 128 bytes and is compared as hex.
    auto check = [&](const std::vector<uint8_t>& id) {
        std::vector<uint8_t> block(128);
        uint32_t length = 128;
        EXPECT_EQ(mLibrary.HalvornMakeKeyCheck(mSession, id.data(), 1, block.data(), &length, kFlags), 0);
        EXPECT_EQ(length, 128u);
        return Hex(block.data(), block.size());
    };
    auto oracle = [&](const std::string& publicKey) {
        // The oracle works from the exported DER key alone. Its trailing newlines are dropped
        // before the comparison.
        std::string hex = CTokenFixture::Run(std::string("python3 '") + HALVORN_KEY_CHECK_ORACLE + "' '" +
                                             publicKey + "'");
        hex.erase(hex.find_last_not_of('\n') + 1);
        return hex;
    };
    EXPECT_EQ(check(KeyA()), oracle(ExportPublicKey("卡一", KeyA())));
    // Shared2 and Shared3 hold the same public key on two tokens, so both blocks must match the
    // oracle's.
    EXPECT_EQ(check(Shared2()), oracle(mTokens.File("shared.pub.der")));
    EXPECT_EQ(check(Shared3()), check(Shared2()));
    // Different keys give different blocks.
    EXPECT_NE(check(KeyB()), check(KeyA()));
}

TEST_F(HalvornLibrary, AWrongPinReachesCallersAsAWrongPassphrase)
{
    const std::vector<uint8_t> id = Shared2();
    const int32_t answer = mLibrary.HalvornLogin(mSession, id.data(), "0000", 4, 1);
    // The wrong PIN keeps its own code, callers map that code to a wrong passphrase, and the token
    // stays logged out.
    EXPECT_EQ(answer, kHalvornWrongPin);
    EXPECT_EQ(MapHalvornResult(answer), CErrorState(Qvt::eQvtError_WrongPassphrase, 0));
    EXPECT_EQ(Info(id).needsLogin, 1);
    EXPECT_EQ(mLibrary.HalvornLogin(mSession, id.data(), "5678", 4, 1), 0);
    // Logged in once, again is fine; the other token stays logged out.
    EXPECT_EQ(mLibrary.HalvornLogin(mSession, id.data(), "5678", 4, 1), 0);
    EXPECT_EQ(Info(Shared3()).needsLogin, 1);
}

TEST_F(HalvornLibrary, FailuresAreMinusNinetyNineFiveHundredWithTheLibrarysText)
{
    // The token with the Public only key has no user PIN set, so any log-in answers kPinNotSet.
    const int32_t noPin = mLibrary.HalvornLogin(mSession, PublicOnly().data(), "1234", 4, 1);
    EXPECT_EQ(noPin, kPinNotSet);

    uint32_t session = 0;
    // The OpenSC module loads, but its first search finds no token, so the open answers kNoToken.
    const int32_t noToken = mLibrary.HalvornOpenSession(&session, WindowsPath(kOpenScModule).c_str());
    const std::string notAModule = mTokens.File("softhsm2.conf");
    // Each answer is taken while the array is built, before the loop checks any of them.
    struct Case {
        const char* what;
        int32_t answer;
        int32_t expected;
    } cases[] = {
        {"a token whose user PIN is not set", noPin, kPinNotSet},
        {"a module with no token", noToken, kNoToken},
        {"an empty module path", mLibrary.HalvornOpenSession(&session, ""), kNoModule},
        {"a missing module", mLibrary.HalvornOpenSession(&session, WindowsPath(mTokens.File("none.so")).c_str()),
         kNoModule},
        {"a file that is no library", mLibrary.HalvornOpenSession(&session, WindowsPath(notAModule).c_str()),
         kNotModule},
        {"a library that is no PKCS#11 module",
         mLibrary.HalvornOpenSession(&session, WindowsPath(HALVORN_LIBRARY).c_str()), kNotModule},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer, c.expected) << c.what;
        // Every one of these codes maps to the public-key error, with the code itself as the
        // detail.
        EXPECT_EQ(MapHalvornResult(c.answer), CErrorState(Qvt::eQvtError_PublicKey, static_cast<uint32_t>(c.answer)))
            << c.what;
        EXPECT_FALSE(ErrorText(c.answer).empty()) << c.what;
    }
    EXPECT_EQ(session, 0u) << "a failed open wrote a session";
    EXPECT_EQ(ErrorText(kPinNotSet), "智能卡的用户密码尚未设置");
}

TEST_F(HalvornLibrary, BadInputGetsACodeAndNothingPastALength)
{
    const std::vector<uint8_t> id = KeyB();
    const std::vector<uint8_t> unknown = KeyId("ee");
    const std::vector<uint8_t> plain = RandomBytes(16);
    std::vector<uint8_t> output(300, 0xEE);
    uint32_t sizes[3] = {};
    SPubKeyInfo info{};
    uint32_t count = 0;

    // Handle 0 is never issued and mSession + 1000 was never opened, so both answer kNoSession.
    EXPECT_EQ(mLibrary.HalvornRefreshSession(0), kNoSession);
    EXPECT_EQ(mLibrary.HalvornRefreshSession(mSession + 1000), kNoSession);
    EXPECT_EQ(mLibrary.HalvornEnumKeys(0, nullptr, &count, 8, 1, 7), kNoSession);
    EXPECT_EQ(mLibrary.HalvornGetKeyInfo(mSession, unknown.data(), &info), kNoKey);
    EXPECT_EQ(mLibrary.HalvornGetKeyInfo(mSession, nullptr, &info), kBadArgument);
    // The session is found first, so the null output gives kBadArgument.
    EXPECT_EQ(mLibrary.HalvornGetKeySizes(mSession, id.data(), nullptr, &sizes[1], &sizes[2], kFlags), kBadArgument);
    EXPECT_EQ(mLibrary.HalvornEnumKeys(mSession, nullptr, nullptr, 8, 1, 7), kBadArgument);
    EXPECT_EQ(mLibrary.HalvornLogin(mSession, unknown.data(), "1234", 4, 1), kNoKey);
    // The query checks only its flag pointer.
    EXPECT_EQ(mLibrary.HalvornQuerySession(mSession, 3, nullptr, 0), kBadArgument);

    // Short outputs: the needed length comes back, nothing is written.
    uint32_t length = 127;
    // Key B's modulus is 128 bytes, so an output of 127 bytes is one short.
    EXPECT_EQ(mLibrary.HalvornPublicEncrypt(mSession, id.data(), plain.data(), 16, output.data(), &length, kFlags),
              kHalvornBufferTooSmall);
    EXPECT_EQ(length, 128u);
    length = 127;
    EXPECT_EQ(mLibrary.HalvornMakeKeyCheck(mSession, id.data(), 1, output.data(), &length, kFlags),
              kHalvornBufferTooSmall);
    EXPECT_EQ(length, 128u);
    // Neither short call touched the 0xEE filler.
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0xEE; }));

    // Inputs out of range.
    const std::vector<uint8_t> tooLong = RandomBytes(128 - 41);
    length = 128;
    // 87 bytes is one more than Key B allows, 128 - 42 = 86.
    EXPECT_EQ(mLibrary.HalvornPublicEncrypt(mSession, id.data(), tooLong.data(), 128 - 41, output.data(), &length,
                                            kFlags),
              kBadArgument);
    // An empty plain text is refused too.
    EXPECT_EQ(mLibrary.HalvornPublicEncrypt(mSession, id.data(), plain.data(), 0, output.data(), &length, kFlags),
              kBadArgument);
    // Key B's payload must be exactly 128 bytes.
    EXPECT_EQ(mLibrary.HalvornPrivateDecrypt(mSession, id.data(), output.data(), 127, output.data(), &length, kFlags),
              kBadArgument);
}

TEST_F(HalvornLibrary, TheQueryFlagsAChangedTokenListUntilTheNextSearch)
{
    // Starts at 7, so a written 0 shows.
    uint32_t flag = 7;
    ASSERT_EQ(mLibrary.HalvornQuerySession(mSession, 3, &flag, 0), 0);
    EXPECT_EQ(flag, 0u);

    // A new token, made in this process: SoftHSM2 sees other processes'
    // tokens only when it starts.
    void* module = ::dlopen(kSoftHsmModule, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    CK_FUNCTION_LIST* p11 = nullptr;
    ASSERT_EQ(reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList"))(&p11), CKR_OK);
    CK_SLOT_ID slots[16];
    CK_ULONG slotCount = 16;
    ASSERT_EQ(p11->C_GetSlotList(CK_FALSE, slots, &slotCount), CKR_OK);
    CK_SLOT_ID freeSlot = 0;
    // Picks the last slot whose token is not yet initialised, for C_InitToken below.
    for (CK_ULONG i = 0; i < slotCount; ++i) {
        CK_TOKEN_INFO token{};
        if (p11->C_GetTokenInfo(slots[i], &token) == CKR_OK && !(token.flags & CKF_TOKEN_INITIALIZED))
            freeSlot = slots[i];
    }
    CK_UTF8CHAR label[32];
    // Token labels are 32 bytes padded with blanks, with no terminator.
    std::memset(label, ' ', sizeof label);
    std::memcpy(label, "Card 4", 6);
    char soPin[] = "87654321";
    ASSERT_EQ(p11->C_InitToken(freeSlot, reinterpret_cast<CK_UTF8CHAR*>(soPin), 8, label), CKR_OK);
    ::dlclose(module);

    ASSERT_EQ(mLibrary.HalvornQuerySession(mSession, 3, &flag, 0), 0);
    // The newly initialised token changes the slot list, so the query flags a change.
    EXPECT_EQ(flag, 1u);

    // A refresh takes in the new token, the flag clears, and the keys on the old token are still
    // found.
    ASSERT_EQ(mLibrary.HalvornRefreshSession(mSession), 0);
    ASSERT_EQ(mLibrary.HalvornQuerySession(mSession, 3, &flag, 0), 0);
    EXPECT_EQ(flag, 0u);
    EXPECT_STREQ(Info(KeyA()).location, "卡一");
}

TEST(HalvornErrorText, TextsAreCutAtACharacterBoundary)
{
    char text[8];
    // Filled with x, so a missing terminator would show.
    std::memset(text, 'x', sizeof text);
    // "公钥库会话无效": three bytes a character; 7 bytes hold two of them.
    ASSERT_EQ(ErrorText(kNoSession, text, sizeof text), 0);
    EXPECT_STREQ(text, "公钥");
    char wide[64];
    // An unknown code gets a generic text carrying the number.
    ASSERT_EQ(ErrorText(-12345, wide, sizeof wide), 0);
    EXPECT_STREQ(wide, "公钥库未知错误: -12345");
    // A null buffer or a zero size is refused.
    EXPECT_EQ(ErrorText(kNoSession, nullptr, 8), kBadArgument);
    EXPECT_EQ(ErrorText(kNoSession, text, 0), kBadArgument);
}

} // namespace
} // namespace Halvorn
