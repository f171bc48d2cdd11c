/*
 * Checks CBlowfish three ways: against published known-answer vectors, against Crypto++'s Blowfish
 * under random 32-byte keys, and against the assertion on key lengths outside 1 to 56. Each test
 * builds a fresh CBlowfish, keys it with SetKey(pointer, length) and runs whole 8-byte blocks
 * through test::Encrypt and test::Decrypt. Hex strings from the tables become bytes through
 * FromHex.
 */
#include "Shared/Cipher/NativeCryptoModule/Blowfish.h"

#include <cryptopp/blowfish.h>
#include <gtest/gtest.h>

#include "Shared/Cipher/NativeCryptoModule/tests/Cipher8Support.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::NativeCrypto {
namespace {

using test::Bytes;
using test::FromHex;

// Each field is a hex string of 16 digits, which FromHex turns into 8 bytes, so every row is one
// key, one block and its ciphertext.
struct KnownAnswer {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Eric Young's published Blowfish vectors (ECB, 8-byte keys).
constexpr KnownAnswer kPublishedVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(Blowfish, ReproducesThePublishedVectors)
{
    // Each vector gets a fresh object and is checked both ways, so a decryption that only undoes
    // our own encryption would still fail on a published ciphertext.
    for (const auto& v : kPublishedVectors) {
        const Bytes key = FromHex(v.key);
        CBlowfish blowfish;
        blowfish.SetKey(key.data(), key.size());
        // Streaming v.key into the failure message names the failing row, since all rows run in
        // one test.
        EXPECT_EQ(test::Encrypt(blowfish, FromHex(v.plain)), FromHex(v.cipher)) << v.key;
        EXPECT_EQ(test::Decrypt(blowfish, FromHex(v.cipher)), FromHex(v.plain)) << v.key;
    }
}

// The published key-length vectors: FEDCBA9876543210 encrypted under the
// first n bytes of one key, for n = 1 to 24, so every way the key bytes can
// wrap around the P-array is checked.
TEST(Blowfish, ReproducesThePublishedVectorsForKeyLengthsOneToTwentyFour)
{
    // 48 hex digits give 24 key bytes. Only the first n of them are passed to SetKey, so a single
    // buffer serves every length.
    const Bytes key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const Bytes plain = FromHex("FEDCBA9876543210");
    // The entry at index n - 1 is the expected ciphertext for an n-byte key. For example,
    // ciphers[0] is the result for the one-byte key F0.
    const char* const ciphers[24] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
        "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
        "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
        "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
        "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    for (size_t n = 1; n <= 24; ++n) {
        CBlowfish blowfish;
        // Passing n as the length makes SetKey read only that prefix, and SetKey is the only thing
        // that changes from one iteration to the next.
        blowfish.SetKey(key.data(), n);
        EXPECT_EQ(test::Encrypt(blowfish, plain), FromHex(ciphers[n - 1])) << n << " key bytes";
    }
}

TEST(Blowfish, MatchesCryptoppWithRandom32ByteKeys)
{
    // The fixed seed makes the 50 keys and data buffers the same on every run, so any mismatch can
    // be reproduced.
    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        const Bytes key = test::RandomBytes(rng, 32);
        // The data is 5 blocks of 8 bytes, 40 bytes in all.
        const Bytes data = test::RandomBytes(rng, 8 * 5);
        CBlowfish blowfish;
        // Crypto++ is keyed with all 32 bytes through key.size(), so the outputs only agree if
        // CBlowfish::kKeySize makes our object read those same 32 bytes.
        blowfish.SetKey(key.data(), CBlowfish::kKeySize);
        CryptoPP::Blowfish::Encryption encryption(key.data(), key.size());
        CryptoPP::Blowfish::Decryption decryption(key.data(), key.size());
        EXPECT_EQ(test::Encrypt(blowfish, data), test::Cryptopp(encryption, data));
        // Random data is decrypted directly rather than our own ciphertext, which checks the
        // decryption direction on its own against Crypto++'s Decryption object.
        EXPECT_EQ(test::Decrypt(blowfish, data), test::Cryptopp(decryption, data));
    }
}

TEST(Blowfish, AKeyLengthOutsideOneToFiftySixIsAProgrammingError)
{
    // While asserts is alive, the test expects a failed assertion inside SetKey to surface as
    // test::AssertionFailure, which EXPECT_THROW catches.
    test::ScopedThrowingAsserts asserts;
    // The buffer holds 64 bytes so that a 57-byte read would still stay inside it.
    const Bytes key(64, 0x5A);
    CBlowfish blowfish;
    EXPECT_THROW(blowfish.SetKey(key.data(), 0), test::AssertionFailure);
    EXPECT_THROW(blowfish.SetKey(key.data(), 57), test::AssertionFailure);
    // 56 is the largest accepted length and carries no EXPECT. An exception here fails the test,
    // and the call also shows the object is still usable after the two throwing calls.
    blowfish.SetKey(key.data(), 56);
}

} // namespace
} // namespace Qvt::NativeCrypto
