#include "Shared/Cipher/NativeCryptoModule/Cast256.h"

#include <crypto++/cast.h>
#include <gtest/gtest.h>

#include "Shared/Cipher/NativeCryptoModule/tests/Cipher16Testing.h"

namespace Qvt::NativeCrypto {
namespace {

using test::Bytes;
using test::Rev32;

// Our CAST-256 reads key and block words little-endian where the
// publication reads them big-endian, so the published vectors and
// Crypto++ agree with it after reversing the bytes of every word:
// ours(k, p) = rev32(CAST-256(rev32(k), rev32(p))).

Bytes PadKey(Bytes key)
{
    // CAST-256 pads shorter keys with zeros to 256 bits.
    key.resize(CCast256::kKeySize, 0);
    return key;
}

TEST(Cast256, ReproducesTheRfc2612VectorsWithWordsReversed)
{
    const auto rows = test::ReadKnownAnswers(test::CryptoppTestData("cast256v.dat"), 3);
    ASSERT_EQ(rows.size(), 3u); // the 128-, 192- and 256-bit keys
    for (const auto& row : rows) {
        CCast256 cast;
        cast.SetKey(Rev32(PadKey(row[0])).data());
        EXPECT_EQ(test::EncryptAll(cast, Rev32(row[1])), Rev32(row[2])) << row[0].size();
        EXPECT_EQ(test::DecryptAll(cast, Rev32(row[2])), Rev32(row[1])) << row[0].size();
    }
}

TEST(Cast256, TheRfc2612KeyEnteredAsPublishedDoesNotGiveItsCiphertext)
{
    const auto rows = test::ReadKnownAnswers(test::CryptoppTestData("cast256v.dat"), 3);
    ASSERT_EQ(rows.size(), 3u);
    const auto& row = rows[2];
    ASSERT_EQ(row[0].size(), CCast256::kKeySize);
    CCast256 cast;
    cast.SetKey(row[0].data());
    const Bytes cipher = test::EncryptAll(cast, Rev32(row[1]));
    EXPECT_NE(cipher, row[2]);
    EXPECT_NE(cipher, Rev32(row[2]));
}

TEST(Cast256, MatchesCryptoppWithWordsReversed)
{
    std::mt19937 rng(0xCA5);
    for (int trial = 0; trial < 64; ++trial) {
        const Bytes key = test::RandomBytes(rng, CCast256::kKeySize);
        const Bytes plain = test::RandomBytes(rng, (1 + trial % 5) * CCast256::kBlockSize);
        CCast256 cast;
        cast.SetKey(key.data());
        const Bytes expected = Rev32(test::CryptoppEncrypt<CryptoPP::CAST256>(Rev32(key), Rev32(plain)));
        ASSERT_EQ(test::EncryptAll(cast, plain), expected) << trial;
        ASSERT_EQ(test::DecryptAll(cast, expected), plain) << trial;
    }
}

} // namespace
} // namespace Qvt::NativeCrypto
