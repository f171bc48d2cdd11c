#include "Shared/Cipher/NativeCryptoModule/Idea.h"

#include <cryptopp/idea.h>
#include <gtest/gtest.h>

#include "Shared/Cipher/NativeCryptoModule/tests/Cipher8Support.h"

namespace Qvt::NativeCrypto {
namespace {

using test::Bytes;

TEST(Idea, ReproducesTheKnownAnswersOfIdeaval)
{
    // Rows of key, plaintext, ciphertext.
    const auto rows = test::ReadKnownAnswers(test::CryptoppTestData("ideaval.dat"), 3);
    ASSERT_EQ(rows.size(), 11u);
    for (const auto& row : rows) {
        CIdea idea;
        idea.SetKey(row[0].data());
        EXPECT_EQ(test::Encrypt(idea, row[1]), row[2]);
        EXPECT_EQ(test::Decrypt(idea, row[2]), row[1]);
    }
}

// Random keys reach the multiplications by 0 (2^16) and the inverses of
// every kind of subkey; the zero key and a key of zero words do so certainly.
TEST(Idea, MatchesCryptoppOnRandomKeysAndBlocks)
{
    std::mt19937 rng(2);
    std::vector<Bytes> keys = {Bytes(16, 0), test::FromHex("0000FFFF00010000FFFF000100000001")};
    for (int i = 0; i < 200; ++i)
        keys.push_back(test::RandomBytes(rng, 16));
    for (const Bytes& key : keys) {
        Bytes data = test::RandomBytes(rng, 8 * 5);
        data[0] = data[1] = 0; // a zero input word
        CIdea idea;
        idea.SetKey(key.data());
        CryptoPP::IDEA::Encryption encryption(key.data(), key.size());
        CryptoPP::IDEA::Decryption decryption(key.data(), key.size());
        EXPECT_EQ(test::Encrypt(idea, data), test::Cryptopp(encryption, data));
        EXPECT_EQ(test::Decrypt(idea, data), test::Cryptopp(decryption, data));
    }
}

} // namespace
} // namespace Qvt::NativeCrypto
