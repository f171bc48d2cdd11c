/*
 * Checks CTwofish256 against Crypto++. The 32-byte-key rows of Crypto++'s Twofish known-answer
 * file must encrypt and decrypt exactly. Random keys over one to five blocks must agree with
 * Crypto++'s Twofish in both directions.
 */
#include "Shared/Cipher/NativeCryptoModule/Twofish256.h"

#include <crypto++/twofish.h>
#include <gtest/gtest.h>

#include "Shared/Cipher/NativeCryptoModule/tests/Cipher16Testing.h"

namespace Qvt::NativeCrypto {
namespace {

using test::Bytes;

TEST(Twofish256, ReproducesThe256BitKnownAnswers)
{
    size_t checked = 0;
    for (const auto& row : test::ReadKnownAnswers(test::CryptoppTestData("twofishv.dat"), 3)) {
        // Rows with other key lengths are skipped. The final count then proves that exactly two
        // rows were checked, so a data file that lost them fails instead of passing empty.
        if (row[0].size() != CTwofish256::kKeySize)
            continue;
        CTwofish256 twofish;
        twofish.SetKey(row[0].data());
        EXPECT_EQ(test::EncryptAll(twofish, row[1]), row[2]) << checked;
        EXPECT_EQ(test::DecryptAll(twofish, row[2]), row[1]) << checked;
        ++checked;
    }
    EXPECT_EQ(checked, 2u);
}

TEST(Twofish256, MatchesCryptoppForRandomKeys)
{
    std::mt19937 rng(0x2F15);
    for (int trial = 0; trial < 64; ++trial) {
        const Bytes key = test::RandomBytes(rng, CTwofish256::kKeySize);
        // trial % 5 gives one to five blocks, e.g. trial 7 gives 3.
        const Bytes plain = test::RandomBytes(rng, (1 + trial % 5) * CTwofish256::kBlockSize);
        CTwofish256 twofish;
        twofish.SetKey(key.data());
        const Bytes expected = test::CryptoppEncrypt<CryptoPP::Twofish>(key, plain);
        ASSERT_EQ(test::EncryptAll(twofish, plain), expected) << trial;
        // Decrypting Crypto++'s ciphertext, not our own, checks decryption independently of our
        // encryption. The ASSERTs stop at the first bad trial.
        ASSERT_EQ(test::DecryptAll(twofish, expected), plain) << trial;
    }
}

} // namespace
} // namespace Qvt::NativeCrypto
