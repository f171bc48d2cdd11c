/*
 * Tests CAes256 on both of its code paths against the FIPS-197 example, Crypto++'s 256-bit
 * Rijndael known answers, and Crypto++ itself on random keys and data. Every case keys through the
 * fixture's Key helper. That helper forces the table path when the parameter asks for it and then
 * asserts which path the keyed object really uses. The chaining test also checks the chaining
 * value that comes back and in-place operation.
 */
#include "Shared/Cipher/NativeCryptoModule/Aes256.h"

#include <crypto++/aes.h>
#include <crypto++/modes.h>
#include <gtest/gtest.h>

#include <ostream>
#include <random>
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
        // Skipping here, rather than failing, lets the instruction-path cases pass on CPUs without
        // AES support while the table cases still run.
        if (GetParam() == AesPath::Instructions && !CAes256::CpuHasAesInstructions())
            GTEST_SKIP() << "this CPU has no AES instructions";
    }

    void Key(CAes256& aes, const Bytes& key) const
    {
        ASSERT_EQ(key.size(), CAes256::kKeySize);
        // ForceTablePath comes before SetKey. The assertion after SetKey confirms the path in use,
        // so a case cannot silently test the other path.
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
    // Each row has three fields: key, plaintext and ciphertext. Rows whose key is not 32 bytes are
    // skipped.
    for (const auto& row : test::ReadKnownAnswers(test::CryptoppTestData("rijndael.dat"), 3)) {
        if (row[0].size() != CAes256::kKeySize)
            continue;
        CAes256 aes;
        Key(aes, row[0]);
        EXPECT_EQ(test::EncryptAll(aes, row[1]), row[2]) << checked;
        EXPECT_EQ(test::DecryptAll(aes, row[2]), row[1]) << checked;
        ++checked;
    }
    // Exactly two 256-bit rows are expected, so a data file that yields none cannot pass
    // unnoticed.
    EXPECT_EQ(checked, 2u);
}

// Runs of 1 to 19 blocks cross the eight-block batches of the instruction
// path and leave every remainder.
TEST_P(Aes256Test, MatchesCryptoppForRandomKeysAndRuns)
{
    // A fixed seed keeps every random key and plaintext the same from run to run.
    std::mt19937 rng(0xAE5);
    for (size_t blocks = 1; blocks < 20; ++blocks) {
        for (int trial = 0; trial < 8; ++trial) {
            const Bytes key = test::RandomBytes(rng, CAes256::kKeySize);
            const Bytes plain = test::RandomBytes(rng, blocks * CAes256::kBlockSize);
            CAes256 aes;
            Key(aes, key);
            const Bytes cipher = test::EncryptAll(aes, plain);
            // ASSERT stops at the first mismatch and reports the block count that caused it.
            ASSERT_EQ(cipher, test::CryptoppEncrypt<CryptoPP::AES>(key, plain)) << blocks;
            ASSERT_EQ(test::DecryptAll(aes, cipher), plain) << blocks;
        }
    }
}

// The chains of CBC and CFB encryption and OFB, and CBC decryption, split
// over two calls that carry the chaining value, and in place. 19 blocks make
// two groups of the instruction path's eight lanes and a remainder; the first
// call ends inside a group.
TEST_P(Aes256Test, ChainsLikeCryptoppsModes)
{
    constexpr size_t kBlocks = 19;
    // The first call handles 3 blocks and the second handles the remaining 16.
    constexpr size_t kFirstCall = 3;
    std::mt19937 rng(0xCBC);
    const Bytes key = test::RandomBytes(rng, CAes256::kKeySize);
    const Bytes iv = test::RandomBytes(rng, CAes256::kBlockSize);
    const Bytes plain = test::RandomBytes(rng, kBlocks * CAes256::kBlockSize);
    using Chain = void (CAes256::*)(uint8_t*, const uint8_t*, uint8_t*, size_t) const;
    struct Case {
        const char* name;
        Chain chain;
        Bytes in;
        Bytes expected;
        Bytes lastChain;
    };
    const auto cryptopp = [&](auto&& mode, const Bytes& in) {
        Bytes out(in.size());
        mode.ProcessData(out.data(), in.data(), in.size());
        return out;
    };
    using AesCbc = CryptoPP::CBC_Mode<CryptoPP::AES>;
    const Bytes cbc = cryptopp(AesCbc::Encryption(key.data(), key.size(), iv.data()), plain);
    const Bytes cfb = cryptopp(CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption(key.data(), key.size(), iv.data()), plain);
    const Bytes ofb = cryptopp(CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption(key.data(), key.size(), iv.data()), plain);
    ASSERT_EQ(cryptopp(AesCbc::Decryption(key.data(), key.size(), iv.data()), cbc), plain);
    // OFB's chain ends as the last keystream block, not the last ciphertext block. The keystream
    // is recovered as ciphertext XOR plaintext.
    Bytes ofbKeystream(plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
        ofbKeystream[i] = ofb[i] ^ plain[i];
    const auto lastBlock = [](const Bytes& b) { return Bytes(b.end() - CAes256::kBlockSize, b.end()); };
    // In the CBC decryption case the input is the CBC ciphertext, so the chain should end as the
    // last ciphertext block it read.
    const Case cases[] = {
        {"CBC", &CAes256::EncryptCbc, plain, cbc, lastBlock(cbc)},
        {"CFB", &CAes256::EncryptCfb, plain, cfb, lastBlock(cfb)},
        {"OFB", &CAes256::EncryptOfb, plain, ofb, lastBlock(ofbKeystream)},
        {"CBC decryption", &CAes256::DecryptCbc, cbc, plain, lastBlock(cbc)},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAes256 aes;
        Key(aes, key);
        Bytes chain = iv;
        Bytes out(c.in.size());
        // Byte offset of the second call: 3 × 16 = 48.
        const size_t first = kFirstCall * CAes256::kBlockSize;
        (aes.*c.chain)(chain.data(), c.in.data(), out.data(), kFirstCall);
        (aes.*c.chain)(chain.data(), c.in.data() + first, out.data() + first, kBlocks - kFirstCall);
        EXPECT_EQ(out, c.expected);
        // The two calls only join up correctly if the chain left by the first call is right.
        EXPECT_EQ(chain, c.lastChain);

        // The in-place run starts again from the IV and handles all 19 blocks in one call.
        Bytes inPlace = c.in;
        chain = iv;
        (aes.*c.chain)(chain.data(), inPlace.data(), inPlace.data(), kBlocks);
        EXPECT_EQ(inPlace, c.expected) << "in place";
    }
}

// The name generator adds the path name to each test's name.
INSTANTIATE_TEST_SUITE_P(Paths, Aes256Test, ::testing::Values(AesPath::Instructions, AesPath::Tables),
                         [](const auto& info) { return std::string(PathName(info.param)); });

} // namespace
} // namespace Qvt::NativeCrypto
