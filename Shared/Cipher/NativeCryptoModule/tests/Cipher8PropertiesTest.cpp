// Properties every 8-byte-block primitive must have, whatever its algorithm:
// decryption inverts encryption, in-place runs equal out-of-place runs, and
// a run of blocks equals the blocks one by one.
#include <gtest/gtest.h>

#include <algorithm>

#include "Shared/Cipher/NativeCryptoModule/Blowfish.h"
#include "Shared/Cipher/NativeCryptoModule/Des.h"
#include "Shared/Cipher/NativeCryptoModule/Gost.h"
#include "Shared/Cipher/NativeCryptoModule/Idea.h"
#include "Shared/Cipher/NativeCryptoModule/TripleDes.h"
#include "Shared/Cipher/NativeCryptoModule/tests/Cipher8Support.h"

namespace Qvt::NativeCrypto {
namespace {

using test::Bytes;

template <class Cipher>
class Cipher8Properties : public testing::Test {
protected:
    static_assert(Cipher::kBlockSize == 8);

    // A fresh random key buffer (the cipher reads as much as it needs) and
    // data of `blocks` blocks.
    void MakeFixture(int seed, size_t blocks)
    {
        std::mt19937 rng(static_cast<uint32_t>(seed));
        test::SetKey(mCipher, test::RandomBytes(rng, 32));
        mData = test::RandomBytes(rng, 8 * blocks);
    }

    Cipher mCipher;
    Bytes mData;
};

using Ciphers = testing::Types<CDes, CTripleDes, CIdea, CGost, CBlowfish>;
TYPED_TEST_SUITE(Cipher8Properties, Ciphers);

TYPED_TEST(Cipher8Properties, DecryptionInvertsEncryption)
{
    for (int seed = 0; seed < 20; ++seed) {
        this->MakeFixture(seed, 64);
        const Bytes encrypted = test::Encrypt(this->mCipher, this->mData);
        EXPECT_NE(encrypted, this->mData);
        EXPECT_EQ(test::Decrypt(this->mCipher, encrypted), this->mData);
    }
}

TYPED_TEST(Cipher8Properties, InPlaceEqualsOutOfPlace)
{
    this->MakeFixture(1, 16);
    Bytes buffer = this->mData;
    this->mCipher.EncryptBlocks(buffer.data(), buffer.data(), 16);
    EXPECT_EQ(buffer, test::Encrypt(this->mCipher, this->mData));
    this->mCipher.DecryptBlocks(buffer.data(), buffer.data(), 16);
    EXPECT_EQ(buffer, this->mData);
}

// 33 blocks: whole groups of blocks processed side by side and a remainder.
TYPED_TEST(Cipher8Properties, ARunOfBlocksEqualsTheBlocksOneByOne)
{
    this->MakeFixture(2, 33);
    const Bytes encrypted = test::Encrypt(this->mCipher, this->mData);
    const Bytes decrypted = test::Decrypt(this->mCipher, this->mData);
    Bytes single(8);
    for (size_t i = 0; i < 33; ++i) {
        const uint8_t* block = this->mData.data() + 8 * i;
        this->mCipher.EncryptBlocks(block, single.data(), 1);
        EXPECT_TRUE(std::equal(single.begin(), single.end(), encrypted.begin() + 8 * i)) << "block " << i;
        this->mCipher.DecryptBlocks(block, single.data(), 1);
        EXPECT_TRUE(std::equal(single.begin(), single.end(), decrypted.begin() + 8 * i)) << "block " << i;
    }
    // No blocks: nothing is written.
    Bytes untouched(8, 0xAA);
    this->mCipher.EncryptBlocks(this->mData.data(), untouched.data(), 0);
    this->mCipher.DecryptBlocks(this->mData.data(), untouched.data(), 0);
    EXPECT_EQ(untouched, Bytes(8, 0xAA));
}

} // namespace
} // namespace Qvt::NativeCrypto
