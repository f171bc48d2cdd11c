#include "Shared/Cipher/NativeCryptoModule/Rc6.h"

#include <crypto++/rc6.h>
#include <gtest/gtest.h>

#include "Shared/Cipher/NativeCryptoModule/tests/Cipher16Testing.h"

namespace Qvt::NativeCrypto {
namespace {

using test::Bytes;

constexpr size_t kKeyBufferBytes = 32; // what the cipher class holds as key

// Crypto++'s RC6 keyed with all of `key`, of any length. Its public keying
// takes only 16, 24 and 32 bytes, so this goes through its unchecked key
// setup, which is the published one for every b.
Bytes CryptoppRc6Encrypt(const Bytes& key, const Bytes& data)
{
    CryptoPP::RC6::Encryption rc6;
    rc6.UncheckedSetKey(key.data(), static_cast<unsigned>(key.size()), CryptoPP::g_nullNameValuePairs);
    CryptoPP::ECB_Mode_ExternalCipher::Encryption ecb(rc6);
    Bytes out(data.size());
    ecb.ProcessData(out.data(), data.data(), data.size());
    return out;
}

Bytes EncryptWithImageKey(const Bytes& keyBuffer, const Bytes& plain)
{
    CRc6 rc6;
    rc6.SetKey(keyBuffer.data(), CRc6::kImageKeyBytes);
    return test::EncryptAll(rc6, plain);
}

// The key setup itself is the published one: with b = 16, 24 and 32 it
// reproduces the published vectors, which checks rounds and schedule.
TEST(Rc6, KeySetupReproducesThePublishedVectorsForTheirKeyLengths)
{
    const auto rows = test::ReadKnownAnswers(test::CryptoppTestData("rc6val.dat"), 3);
    ASSERT_EQ(rows.size(), 6u);
    for (const auto& row : rows) {
        CRc6 rc6;
        rc6.SetKey(row[0].data(), row[0].size());
        EXPECT_EQ(test::EncryptAll(rc6, row[1]), row[2]) << row[0].size();
        EXPECT_EQ(test::DecryptAll(rc6, row[2]), row[1]) << row[0].size();
    }
}

TEST(Rc6, ImageKeyIsTheFirstFourBytesOfTheKeyBuffer)
{
    std::mt19937 rng(0x5C6);
    for (int trial = 0; trial < 64; ++trial) {
        const Bytes keyBuffer = test::RandomBytes(rng, kKeyBufferBytes);
        const Bytes plain = test::RandomBytes(rng, (1 + trial % 5) * CRc6::kBlockSize);
        const Bytes firstFour(keyBuffer.begin(), keyBuffer.begin() + 4);
        EXPECT_EQ(EncryptWithImageKey(keyBuffer, plain), CryptoppRc6Encrypt(firstFour, plain))
            << trial;
    }
}

TEST(Rc6, KeyBuffersAlikeInTheirFirstFourBytesEncryptAlike)
{
    std::mt19937 rng(0x5C7);
    const Bytes plain = test::RandomBytes(rng, 4 * CRc6::kBlockSize);
    Bytes first = test::RandomBytes(rng, kKeyBufferBytes);
    Bytes second = test::RandomBytes(rng, kKeyBufferBytes);
    std::copy(first.begin(), first.begin() + 4, second.begin());
    ASSERT_NE(first, second);
    EXPECT_EQ(EncryptWithImageKey(first, plain), EncryptWithImageKey(second, plain));
    // A change inside the first four bytes does change the result.
    second[3] ^= 0x01;
    EXPECT_NE(EncryptWithImageKey(first, plain), EncryptWithImageKey(second, plain));
}

TEST(Rc6, AllZeroKeyBufferIsTheFourByteZeroKeyNotThe32ByteOne)
{
    const Bytes zeroBuffer(kKeyBufferBytes, 0);
    const Bytes plain(CRc6::kBlockSize, 0);
    const Bytes ours = EncryptWithImageKey(zeroBuffer, plain);
    EXPECT_EQ(ours, CryptoppRc6Encrypt(Bytes(4, 0), plain));
    // The published RC6 vector for a 32-byte zero key and zero block.
    EXPECT_NE(ours, test::FromHex("8f5fbd0510d15fa893fa3fda6e857ec2"));
}

} // namespace
} // namespace Qvt::NativeCrypto
