#include "Shared/Cipher/NativeCryptoModule/Gost.h"

#include <cryptopp/gost.h>
#include <gtest/gtest.h>

#include <set>

#include "Shared/Cipher/NativeCryptoModule/tests/Cipher8Support.h"

namespace Qvt::NativeCrypto {
namespace {

using test::Bytes;

// The configuration of other published implementations: K1 to K8 on the
// nibbles from the lowest up, the block halves little-endian. Only the tests
// use it, to check the shared core against Crypto++.
using CGostTestConfiguration = TGostCore<kGostTestParameterSet, EGostHalfOrder::LittleEndian>;

// The image format's table with the halves read the other way round.
using CGostLittleEndianHalves = TGostCore<kGostImageSubstitution, EGostHalfOrder::LittleEndian>;

TEST(GostCore, TestConfigurationReproducesTheKnownAnswersOfGostval)
{
    // Rows of key, plaintext, ciphertext.
    const auto rows = test::ReadKnownAnswers(test::CryptoppTestData("gostval.dat"), 3);
    ASSERT_EQ(rows.size(), 8u);
    for (const auto& row : rows) {
        CGostTestConfiguration gost;
        gost.SetKey(row[0].data());
        EXPECT_EQ(test::Encrypt(gost, row[1]), row[2]);
        EXPECT_EQ(test::Decrypt(gost, row[2]), row[1]);
    }
}

TEST(GostCore, TestConfigurationMatchesCryptoppOnRandomKeysAndBlocks)
{
    std::mt19937 rng(28147);
    for (int i = 0; i < 100; ++i) {
        const Bytes key = test::RandomBytes(rng, 32);
        const Bytes data = test::RandomBytes(rng, 8 * 5);
        CGostTestConfiguration gost;
        gost.SetKey(key.data());
        CryptoPP::GOST::Encryption encryption(key.data(), key.size());
        CryptoPP::GOST::Decryption decryption(key.data(), key.size());
        EXPECT_EQ(test::Encrypt(gost, data), test::Cryptopp(encryption, data));
        EXPECT_EQ(test::Decrypt(gost, data), test::Cryptopp(decryption, data));
    }
}

struct ReferenceVector {
    Bytes key;
    Bytes plain;
    Bytes cipher;
};

// Vectors written by tests/GostReference.py, an independent step-by-step
// implementation of the image format's GOST.
std::vector<ReferenceVector> ReferenceVectors()
{
    std::vector<ReferenceVector> vectors;
    for (auto& row : test::ReadKnownAnswers(QVT_GOST_VECTORS, 3))
        vectors.push_back({row[0], row[1], row[2]});
    return vectors;
}

TEST(Gost, ReproducesTheReferenceVectors)
{
    const auto vectors = ReferenceVectors();
    ASSERT_EQ(vectors.size(), 12u);
    for (const auto& v : vectors) {
        CGost gost;
        gost.SetKey(v.key.data());
        EXPECT_EQ(test::Encrypt(gost, v.plain), v.cipher);
        EXPECT_EQ(test::Decrypt(gost, v.cipher), v.plain);
    }
}

TEST(Gost, OtherByteOrdersDoNotReproduceTheReferenceVectors)
{
    for (const auto& v : ReferenceVectors()) {
        CGost keyWordsBigEndian;
        keyWordsBigEndian.SetKey(test::Rev32(v.key).data());
        CGostLittleEndianHalves halvesLittleEndian;
        halvesLittleEndian.SetKey(v.key.data());
        if (v.key != test::Rev32(v.key)) { // not for keys whose words read alike both ways
            EXPECT_NE(test::Encrypt(keyWordsBigEndian, v.plain), v.cipher);
        }
        EXPECT_NE(test::Encrypt(halvesLittleEndian, v.plain), v.cipher);
    }
}

// The lowest row gives 2 for both 9 and 15 and nothing else coincides: f of
// a word takes 15 distinct values over the sixteen values of its low nibble.
TEST(Gost, LowNibblesNineAndFifteenGiveTheSameRoundFunctionValue)
{
    std::mt19937 rng(9);
    for (int i = 0; i < 100; ++i) {
        const uint32_t high = static_cast<uint32_t>(rng()) & ~0xFu;
        EXPECT_EQ(CGost::RoundFunction(high | 9), CGost::RoundFunction(high | 15));
        std::set<uint32_t> values;
        for (uint32_t low = 0; low < 16; ++low)
            values.insert(CGost::RoundFunction(high | low));
        EXPECT_EQ(values.size(), 15u);
    }
}

} // namespace
} // namespace Qvt::NativeCrypto
