#include "Shared/Cipher/NativeCryptoModule/Aes256.h"

#include <crypto++/aes.h>
#include <crypto++/modes.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Shared/Cipher/NativeCryptoModule/tests/Cipher16Testing.h"

namespace Qvt::NativeCrypto {
namespace {

using test::Bytes;
using test::FromHex;

enum class AesPath { Instructions, Tables };

const char* PathName(AesPath path)
{
    return path == AesPath::Instructions ? "AesInstructions" : "Tables";
}

void PrintTo(AesPath path, std::ostream* os)
{
    *os << PathName(path);
}

// Every case runs on both paths: the AES instructions (skipped on a CPU
// without them) and the lookup tables.
class Aes256Test : public ::testing::TestWithParam<AesPath> {
protected:
    void SetUp() override
    {
        if (GetParam() == AesPath::Instructions && !CAes256::CpuHasAesInstructions())
            GTEST_SKIP() << "this CPU has no AES instructions";
    }

    void Key(CAes256& aes, const Bytes& key) const
    {
        ASSERT_EQ(key.size(), CAes256::kKeySize);
        if (GetParam() == AesPath::Tables)
            aes.ForceTablePath();
        aes.SetKey(key.data());
        ASSERT_EQ(aes.UsesAesInstructions(), GetParam() == AesPath::Instructions);
    }
};

TEST_P(Aes256Test, ReproducesTheFips197Example)
{
    CAes256 aes;
    Key(aes, FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const Bytes cipher = FromHex("8ea2b7ca516745bfeafc49904b496089");
    EXPECT_EQ(test::EncryptAll(aes, plain), cipher);
    EXPECT_EQ(test::DecryptAll(aes, cipher), plain);
}

TEST_P(Aes256Test, ReproducesTheRijndael256BitKnownAnswers)
{
    size_t checked = 0;
    for (const auto& row : test::ReadKnownAnswers(test::CryptoppTestData("rijndael.dat"), 3)) {
        if (row[0].size() != CAes256::kKeySize)
            continue;
        CAes256 aes;
        Key(aes, row[0]);
        EXPECT_EQ(test::EncryptAll(aes, row[1]), row[2]) << checked;
        EXPECT_EQ(test::DecryptAll(aes, row[2]), row[1]) << checked;
        ++checked;
    }
    EXPECT_EQ(checked, 2u);
}

// Runs of 1 to 19 blocks cross the eight-block batches of the instruction
// path and leave every remainder.
TEST_P(Aes256Test, MatchesCryptoppForRandomKeysAndRuns)
{
    std::mt19937 rng(0xAE5);
    for (size_t blocks = 1; blocks < 20; ++blocks) {
        for (int trial = 0; trial < 8; ++trial) {
            const Bytes key = test::RandomBytes(rng, CAes256::kKeySize);
            const Bytes plain = test::RandomBytes(rng, blocks * CAes256::kBlockSize);
            CAes256 aes;
            Key(aes, key);
            const Bytes cipher = test::EncryptAll(aes, plain);
            ASSERT_EQ(cipher, test::CryptoppEncrypt<CryptoPP::AES>(key, plain)) << blocks;
            ASSERT_EQ(test::DecryptAll(aes, cipher), plain) << blocks;
        }
    }
}

// The chains of CBC and CFB encryption, split over two calls that carry the
// chaining value, and in place.
TEST_P(Aes256Test, ChainsLikeCryptoppsCbcAndCfb)
{
    std::mt19937 rng(0xCBC);
    const Bytes key = test::RandomBytes(rng, CAes256::kKeySize);
    const Bytes iv = test::RandomBytes(rng, CAes256::kBlockSize);
    const Bytes plain = test::RandomBytes(rng, 11 * CAes256::kBlockSize);
    using Chain = void (CAes256::*)(uint8_t*, const uint8_t*, uint8_t*, size_t) const;
    struct Case {
        const char* name;
        Chain chain;
        Bytes expected;
    };
    Bytes cbc(plain.size());
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption(key.data(), key.size(), iv.data())
        .ProcessData(cbc.data(), plain.data(), plain.size());
    Bytes cfb(plain.size());
    CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption(key.data(), key.size(), iv.data())
        .ProcessData(cfb.data(), plain.data(), plain.size());
    const Case cases[] = {{"CBC", &CAes256::EncryptCbc, cbc}, {"CFB", &CAes256::EncryptCfb, cfb}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAes256 aes;
        Key(aes, key);
        Bytes chain = iv;
        Bytes out(plain.size());
        const size_t first = 3 * CAes256::kBlockSize;
        (aes.*c.chain)(chain.data(), plain.data(), out.data(), 3);
        (aes.*c.chain)(chain.data(), plain.data() + first, out.data() + first, 8);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(chain, Bytes(c.expected.end() - CAes256::kBlockSize, c.expected.end()));

        Bytes inPlace = plain;
        chain = iv;
        (aes.*c.chain)(chain.data(), inPlace.data(), inPlace.data(), 11);
        EXPECT_EQ(inPlace, c.expected) << "in place";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Aes256Test, ::testing::Values(AesPath::Instructions, AesPath::Tables),
                         [](const auto& info) { return std::string(PathName(info.param)); });

} // namespace
} // namespace Qvt::NativeCrypto
