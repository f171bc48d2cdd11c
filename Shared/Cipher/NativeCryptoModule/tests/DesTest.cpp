/*
 * Checks CDes and CTripleDes against Crypto++'s known-answer files descert.dat and 3desval.dat,
 * and against Crypto++'s DES and DES_EDE3 under random keys. It also checks two key properties:
 * the low bit of each key byte is ignored, and triple DES with three equal keys reduces to single
 * DES. Known-answer rows come from ReadKnownAnswers in groups of key, plaintext and ciphertext.
 */
#include "Shared/Cipher/NativeCryptoModule/Des.h"
#include "Shared/Cipher/NativeCryptoModule/TripleDes.h"

#include <cryptopp/des.h>
#include <gtest/gtest.h>

#include "Shared/Cipher/NativeCryptoModule/tests/Cipher8Support.h"

namespace Qvt::NativeCrypto {
namespace {

using test::Bytes;

TEST(Des, ReproducesTheKnownAnswersOfDescert)
{
    // Rows of key, plaintext, ciphertext.
    const auto rows = test::ReadKnownAnswers(test::CryptoppTestData("descert.dat"), 3);
    // If the file cannot be opened, ReadKnownAnswers returns no rows and the loop would pass
    // without checking anything. This lower bound turns that into a failure.
    ASSERT_GE(rows.size(), 100u);
    for (const auto& row : rows) {
        CDes des;
        des.SetKey(row[0].data());
        EXPECT_EQ(test::Encrypt(des, row[1]), row[2]);
        EXPECT_EQ(test::Decrypt(des, row[2]), row[1]);
    }
}

TEST(Des, MatchesCryptoppOnRandomKeysAndBlocks)
{
    std::mt19937 rng(46);
    // There are 200 seeded trials, each with an 8-byte key and 5 blocks. Random data is decrypted
    // directly to check the decryption direction on its own.
    for (int i = 0; i < 200; ++i) {
        const Bytes key = test::RandomBytes(rng, 8);
        const Bytes data = test::RandomBytes(rng, 8 * 5);
        CDes des;
        des.SetKey(key.data());
        CryptoPP::DES::Encryption encryption(key.data(), key.size());
        CryptoPP::DES::Decryption decryption(key.data(), key.size());
        EXPECT_EQ(test::Encrypt(des, data), test::Cryptopp(encryption, data));
        EXPECT_EQ(test::Decrypt(des, data), test::Cryptopp(decryption, data));
    }
}

TEST(Des, TheLowBitOfEveryKeyByteIsIgnored)
{
    std::mt19937 rng(1);
    const Bytes key = test::RandomBytes(rng, 8);
    const Bytes data = test::RandomBytes(rng, 16);
    CDes des;
    des.SetKey(key.data());
    const Bytes expected = test::Encrypt(des, data);
    for (size_t i = 0; i < key.size(); ++i) {
        Bytes flipped = key;
        // The low bit of each DES key byte is a parity bit that the key schedule does not use, so
        // flipping it must leave the ciphertext unchanged.
        flipped[i] ^= 1;
        CDes other;
        other.SetKey(flipped.data());
        EXPECT_EQ(test::Encrypt(other, data), expected) << "key byte " << i;
    }
}

TEST(TripleDes, ReproducesTheKnownAnswersOf3desval)
{
    // Rows of key, plaintext, ciphertext: a two-key and a three-key
    // encrypt-decrypt-encrypt row, then one of DES-XEX3, which is not ours.
    auto rows = test::ReadKnownAnswers(test::CryptoppTestData("3desval.dat"), 3);
    // The file must hold exactly three rows. pop_back then drops the third, DES-XEX3 row, which
    // leaves the two-key and three-key rows.
    ASSERT_EQ(rows.size(), 3u);
    rows.pop_back();
    for (const auto& row : rows) {
        // The two-key row is the three-key cipher with key 3 = key 1.
        Bytes key = row[0];
        // A 16-byte key k1 k2 gets its first 8 bytes appended, giving k1 k2 k1 at 24 bytes.
        if (key.size() == 16)
            key.insert(key.end(), row[0].begin(), row[0].begin() + 8);
        ASSERT_EQ(key.size(), 24u);
        CTripleDes des;
        des.SetKey(key.data());
        EXPECT_EQ(test::Encrypt(des, row[1]), row[2]);
        EXPECT_EQ(test::Decrypt(des, row[2]), row[1]);
    }
}

TEST(TripleDes, MatchesCryptoppDesEde3OnRandomKeysAndBlocks)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 100; ++i) {
        // 24 bytes is three 8-byte DES keys, the length DES_EDE3 is given through key.size().
        const Bytes key = test::RandomBytes(rng, 24);
        const Bytes data = test::RandomBytes(rng, 8 * 5);
        CTripleDes des;
        des.SetKey(key.data());
        CryptoPP::DES_EDE3::Encryption encryption(key.data(), key.size());
        CryptoPP::DES_EDE3::Decryption decryption(key.data(), key.size());
        EXPECT_EQ(test::Encrypt(des, data), test::Cryptopp(encryption, data));
        EXPECT_EQ(test::Decrypt(des, data), test::Cryptopp(decryption, data));
    }
}

TEST(TripleDes, ThreeEqualKeysGiveSingleDes)
{
    std::mt19937 rng(8);
    for (int i = 0; i < 20; ++i) {
        const Bytes single = test::RandomBytes(rng, 8);
        // The key is the same 8 bytes written three times. Encrypt-decrypt-encrypt then gives E(k)
        // after D(k) after E(k), which equals E(k), so the result must match single DES.
        Bytes triple = single;
        triple.insert(triple.end(), single.begin(), single.end());
        triple.insert(triple.end(), single.begin(), single.end());
        // Three blocks are enough, since each block is processed independently.
        const Bytes data = test::RandomBytes(rng, 8 * 3);
        CDes des;
        des.SetKey(single.data());
        CTripleDes tdes;
        tdes.SetKey(triple.data());
        EXPECT_EQ(test::Encrypt(tdes, data), test::Encrypt(des, data));
        EXPECT_EQ(test::Decrypt(tdes, data), test::Decrypt(des, data));
    }
}

} // namespace
} // namespace Qvt::NativeCrypto
