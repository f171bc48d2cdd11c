#include "Shared/Cipher/Sha1.h"

#include <gtest/gtest.h>

#include <cryptopp/sha.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Shared/Cipher/NativeCryptoModule/CpuFeatures.h"
#include "Shared/Cipher/tests/CipherTestSupport.h"

namespace Qvt {
namespace {

using test::Bytes;
using test::Hex;

// The digest of `message` fed to Update in pieces of `piece` bytes (0: all
// at once).
std::string Sha1Hex(const Bytes& message, size_t piece = 0)
{
    CSHA sha;
    if (piece == 0) {
        sha.Update(message.data(), message.size());
    } else {
        for (size_t at = 0; at < message.size(); at += piece)
            sha.Update(message.data() + at, std::min(piece, message.size() - at));
    }
    CSHA::Digest digest;
    sha.Final(digest);
    return Hex(digest.bytes, sizeof(digest.bytes));
}

std::string CryptoppSha1Hex(const Bytes& message)
{
    CryptoPP::SHA1 sha;
    uint8_t digest[CryptoPP::SHA1::DIGESTSIZE];
    sha.CalculateDigest(digest, message.data(), message.size());
    return Hex(digest, sizeof(digest));
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

using NativeCrypto::CCpuFeatureLimit;
using NativeCrypto::HostCpuFeatures;
using NativeCrypto::eCpuSha;

enum class EPath { ShaInstructions, Portable };

// Every case runs on both compression paths: the CPU's SHA instructions
// (skipped on a CPU without them) and the portable rounds.
class Sha1 : public ::testing::TestWithParam<EPath> {
protected:
    void SetUp() override
    {
        if (GetParam() == EPath::ShaInstructions && (HostCpuFeatures() & eCpuSha) == 0)
            GTEST_SKIP() << "this CPU has no SHA instructions";
        mLimit.emplace(GetParam() == EPath::Portable ? ~eCpuSha : ~0u);
    }
    void TearDown() override { mLimit.reset(); }

private:
    std::optional<CCpuFeatureLimit> mLimit;
};

TEST_P(Sha1, PublishedTestMessages)
{
    EXPECT_EQ(Sha1Hex(Text("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1Hex(Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Sha1Hex(Bytes(1000000, 'a'), 1000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Every length up to 200 crosses the padding boundary (55 bytes still fit the
// length into the last block, 56 need another) three times, and every way of
// cutting the message into pieces must give the same digest.
TEST_P(Sha1, MatchesCryptoppForEveryLengthAndEveryPieceSize)
{
    for (size_t length = 0; length <= 200; ++length) {
        Bytes message(length);
        for (size_t i = 0; i < length; ++i)
            message[i] = static_cast<uint8_t>(i * 131 + length);
        const std::string expected = CryptoppSha1Hex(message);
        for (size_t piece : {0, 1, 63, 64, 65}) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", pieces of " << piece);
            EXPECT_EQ(Sha1Hex(message, piece), expected);
        }
    }
}

TEST_P(Sha1, FinalLeavesOnlyZerosAndInitStartsAfresh)
{
    CSHA sha;
    const Bytes secret = Text("correct horse battery staple, a little over one block long, "
                              "so that the buffer holds a tail");
    sha.Update(secret.data(), secret.size());
    CSHA::Digest digest;
    sha.Final(digest);
    EXPECT_EQ(Hex(digest.bytes, 20), CryptoppSha1Hex(secret));

    const auto* raw = reinterpret_cast<const unsigned char*>(&sha);
    EXPECT_EQ(Bytes(raw, raw + sizeof(sha)), Bytes(sizeof(sha), 0));

    sha.Init();
    sha.Update("abc", 3);
    sha.Final(digest);
    EXPECT_EQ(Hex(digest.bytes, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha1, ::testing::Values(EPath::ShaInstructions, EPath::Portable),
                         [](const auto& info) {
                             return std::string(info.param == EPath::Portable ? "Portable" : "ShaInstructions");
                         });

// The two paths against each other on random messages of up to a few
// blocks, fed in the key derivation's 21-byte pieces (20 digest bytes and a
// counter byte) and in random pieces, so that buffered bytes and whole
// blocks meet at every offset.
TEST(Sha1Paths, AgreeOnRandomMessagesAndPieces)
{
    if ((HostCpuFeatures() & eCpuSha) == 0)
        GTEST_SKIP() << "this CPU has no SHA instructions";
    std::mt19937 rng(0x5A1);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes message(rng() % 1000);
        for (uint8_t& byte : message)
            byte = static_cast<uint8_t>(rng());
        const size_t piece = trial % 2 == 0 ? 21 : 1 + rng() % 150;
        SCOPED_TRACE(testing::Message() << "length " << message.size() << ", pieces of " << piece);

        const std::string instructions = Sha1Hex(message, piece);
        std::string portable;
        {
            const CCpuFeatureLimit limit(~eCpuSha);
            portable = Sha1Hex(message, piece);
        }
        EXPECT_EQ(instructions, portable);
        EXPECT_EQ(instructions, CryptoppSha1Hex(message));
    }
}

} // namespace
} // namespace Qvt
