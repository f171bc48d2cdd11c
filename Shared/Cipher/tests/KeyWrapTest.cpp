/*
 * Checks how a cipher context wraps and unwraps its key under a passphrase. DeriveKeyEncryptionKey
 * turns a passphrase, the salt and an iteration count into a key-encryption key, which is compared
 * with rows from a Python reference. WrapKey's block is compared with Crypto++ encrypting the key,
 * and the derived key's first block, under that key in ECB. ScopedTickCount freezes or steps the
 * clock, which fixes the measured count, and a memory hook fails allocations and inspects freed
 * blocks. Every test runs with the factory the fixture creates.
 */
#include <gtest/gtest.h>

#include <cryptopp/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/PassphraseBytes.h"
#include "Shared/Cipher/WrappedKeyBlock.h"
#include "Shared/Cipher/tests/CipherTestSupport.h"
#include "TestSupport/MemoryHook.h"
#include "TestSupport/TickCount.h"

namespace Qvt {
namespace {

using test::Bytes;
using test::FromHex;
using test::Hex;

// One fixture row: the cipher's key and IV sizes, the iteration count, the passphrase and salt in
// hex, and the expected key-encryption key.
struct KekVector {
    uint32_t keySize;
    uint32_t ivSize;
    uint16_t count;
    const char* passphrase; // hex
    const char* salt;       // hex, 16 bytes
    const char* kek;        // hex, keySize bytes
};
const KekVector kKekVectors[] = {
#include "Shared/Cipher/tests/KeyEncryptionKeyVectors.inc"
};

// The salt of every fixture row, and so the IV of the contexts under test.
const Bytes kSalt = FromHex(kKekVectors[0].salt);

// Reads bytes as a string, so hex-decoded passphrases compare with the plain ones the tests pass.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A linear search that must match all four fields; the passphrase is compared after decoding its
// hex.
const KekVector& FindKek(uint32_t keySize, uint32_t ivSize, uint16_t count, const std::string& passphrase)
{
    for (const KekVector& v : kKekVectors) {
        if (v.keySize == keySize && v.ivSize == ivSize && v.count == count &&
            Text(FromHex(v.passphrase)) == passphrase)
            return v;
    }
    // On no match the failure is recorded and row 0 is returned, so callers always get a reference
    // to a real row.
    ADD_FAILURE() << "no fixture row for key size " << keySize << ", count " << count;
    return kKekVectors[0];
}

// A cipher of each key and IV size the fixture covers.
int32_t CipherFor(uint32_t keySize, uint32_t ivSize)
{
    // Only the key and IV sizes pick the cipher: 32 with IV 16 gives AES, 32 with IV 8 gives
    // Blowfish, and any other size not listed also falls to the default.
    switch (keySize) {
    case 8:
        return DES_ALGORITHM;
    case 16:
        return IDEA_ALGORITHM;
    case 24:
        return TRIPLE_DES_ALGORITHM;
    default:
        return ivSize == 8 ? BLOWFISH_ALGORITHM : AES_ALGORITHM;
    }
}

Bytes KeyOf(const CCipherContext& context)
{
    // GetKey writes the full 128-byte key buffer; the result is cut to GetKeySize so comparisons
    // see only the key.
    Bytes key(128);
    context.GetKey(key.data());
    return Bytes(key.begin(), key.begin() + context.GetKeySize());
}

Bytes Field(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

class KeyWrapTest : public test::CipherFactoryTest {
protected:
    // A keyed context of the cipher with a random key and the fixture's salt
    // as IV, in a chaining mode: wrapping must not care.
    void MakeImageKey(CCipherContext& context, int32_t cipherId, uint32_t seed)
    {
        ASSERT_TRUE(context.Init(cipherId, CBC_MODE).IsntError());
        // A different seed gives each cipher a different key.
        const Bytes key = test::RandomBytes(128, seed);
        ASSERT_TRUE(context.AttachKey(key.data(), kSalt.data()).IsntError());
    }

    // Derives with a cipher of its own and returns that cipher's key bytes.
    Bytes Derive(int32_t cipherId, const std::string& passphrase, uint16_t& count, bool measure)
    {
        // The ECB context only does the deriving; the derived key goes into a separate cipher from
        // the factory, which this helper owns and deletes. When measure is true, count is an
        // output as well as an input.
        CCipherContext context(cipherId, ECB_MODE);
        EXPECT_TRUE(context.IsntError());
        CCipher* cipher = nullptr;
        EXPECT_TRUE(CCipherFactory::Instance()->CreateCipher(cipherId, &cipher).IsntError());
        EXPECT_TRUE(context.DeriveKeyEncryptionKey(passphrase.c_str(), kSalt.data(), cipher, count, measure)
                        .IsntError());
        EXPECT_TRUE(cipher->IsKeyAttached());
        // The derived cipher's register is the salt, checked over all 16 bytes.
        EXPECT_EQ(Field(cipher->GetIV(), 16), kSalt);
        const Bytes kek = Field(cipher->GetKey(), context.GetKeySize());
        delete cipher;
        return kek;
    }
};

TEST_F(KeyWrapTest, DerivationMatchesThePythonReference)
{
    for (const KekVector& v : kKekVectors) {
        const std::string passphrase = Text(FromHex(v.passphrase));
        SCOPED_TRACE(testing::Message() << "key " << v.keySize << ", IV " << v.ivSize << ", count "
                                        << v.count << ", passphrase " << v.passphrase);
        uint16_t count = v.count;
        // With measuring off, the derivation must reproduce the row's key and leave the count
        // unchanged.
        EXPECT_EQ(Hex(Derive(CipherFor(v.keySize, v.ivSize), passphrase, count, false)), v.kek);
        EXPECT_EQ(count, v.count);
    }
}

// With a count of 0 the expected key is the SHA-1 of the salt's first IV-size bytes, repeated
// until the key is full.
TEST_F(KeyWrapTest, CountZeroMakesEveryChunkTheHashOfTheSalt)
{
    for (int32_t id : test::kBlockCipherIds) {
        SCOPED_TRACE(test::CipherName(id));
        CCipherContext context(id, ECB_MODE);
        Bytes saltHash(CryptoPP::SHA1::DIGESTSIZE);
        CryptoPP::SHA1().CalculateDigest(saltHash.data(), kSalt.data(), context.GetIVSize());
        Bytes expected;
        while (expected.size() < context.GetKeySize()) {
            // Example: a 32-byte key takes all 20 hash bytes, then the first 12 again; an 8-byte
            // key takes the first 8.
            const size_t n = std::min<size_t>(20, context.GetKeySize() - expected.size());
            expected.insert(expected.end(), saltHash.begin(), saltHash.begin() + n);
        }
        uint16_t count = 0;
        EXPECT_EQ(Derive(id, "any passphrase", count, false), expected);
    }
}

TEST_F(KeyWrapTest, MeasuringStopsAt10000RepetitionsOrAfter500Milliseconds)
{
    for (int32_t id : {DES_ALGORITHM, AES_ALGORITHM}) {
        CCipherContext context(id, ECB_MODE);
        SCOPED_TRACE(test::CipherName(id));
        {
            // A frozen clock never reaches 500 ms, so only the 10000 cap ends the loop, and the
            // result must match the fixture row for 10000.
            test::ScopedTickCount frozen(0x7FFFFF00);
            uint16_t count = 1;
            const Bytes kek = Derive(id, "correct horse", count, true);
            EXPECT_EQ(count, 10000);
            EXPECT_EQ(Hex(kek), FindKek(context.GetKeySize(), context.GetIVSize(), 10000, "correct horse").kek);
        }
        {
            // Readings at 37, 74, ... ms after the start; 518 stops the loop.
            test::ScopedTickCount stepping(1000, 37);
            uint16_t count = 0;
            const Bytes kek = Derive(id, "correct horse", count, true);
            EXPECT_EQ(count, 13);
            // Deriving again without measuring, with the measured count, gives the same key, so
            // measuring changes only the count.
            uint16_t given = 13;
            EXPECT_EQ(kek, Derive(id, "correct horse", given, false));
        }
    }
}

TEST_F(KeyWrapTest, BlockHoldsTheKeyAndCheckValueUnderTheReferenceKey)
{
    // A frozen clock makes WrapKey measure up to the 10000 cap.
    test::ScopedTickCount frozen(5000);
    for (int32_t id : test::kBlockCipherIds) {
        SCOPED_TRACE(test::CipherName(id));
        CCipherContext image;
        MakeImageKey(image, id, 100 + id);
        const uint32_t keySize = image.GetKeySize(), blockSize = image.GetEncryptSize();

        WrappedKeyBlock block;
        // The 0xEE fill shows any byte the wrap leaves unwritten.
        std::memset(&block, 0xEE, sizeof(block));
        ASSERT_TRUE(image.WrapKey("correct horse", block).IsntError());
        EXPECT_EQ(GetIterationCount(block), 10000);

        Bytes kek = FromHex(FindKek(keySize, image.GetIVSize(), 10000, "correct horse").kek);
        // CryptoppMode takes the 128-byte key buffer, and each cipher reads its own key length
        // from it.
        kek.resize(128);
        // The wrapped key is the image key encrypted in ECB under the derived key.
        EXPECT_EQ(Field(block.wrappedKey, keySize),
                  test::CryptoppMode(id, ECB_MODE, true, kek.data(), nullptr, KeyOf(image)));
        // The check value is the derived key's first block encrypted under the derived key.
        EXPECT_EQ(Field(block.checkValue, blockSize),
                  test::CryptoppMode(id, ECB_MODE, true, kek.data(), nullptr, Field(kek.data(), blockSize)));
        // The rest of the key field, the check value field and the reserved bytes must all be
        // zeroed over the 0xEE fill.
        EXPECT_EQ(Field(block.wrappedKey + keySize, 128 - keySize), Bytes(128 - keySize));
        EXPECT_EQ(Field(block.checkValue + blockSize, 16 - blockSize), Bytes(16 - blockSize));
        EXPECT_EQ(Field(block.reserved, 6), Bytes(6));
    }
}

TEST_F(KeyWrapTest, UnwrapRestoresTheKeyOnlyWithThePassphraseAndCount)
{
    // With 60 ms per reading, measuring stops after 8 repetitions.
    test::ScopedTickCount stepping(0, 60); // a count of 8 keeps the test quick
    for (int32_t id : test::kBlockCipherIds) {
        SCOPED_TRACE(test::CipherName(id));
        CCipherContext image;
        MakeImageKey(image, id, 200 + id);
        WrappedKeyBlock block;
        ASSERT_TRUE(image.WrapKey("open sesame", block).IsntError());
        EXPECT_EQ(GetIterationCount(block), 8);

        // An OFB context unwraps what a CBC context wrapped, so the mode plays no part in the
        // block.
        CCipherContext opened(id, OFB_MODE);
        EXPECT_EQ(opened.UnwrapKey("another passphrase", kSalt.data(), block).ErrorCode(),
                  eQvtError_WrongPassphrase);
        EXPECT_FALSE(opened.IsKeyAttached());

        WrappedKeyBlock recounted = block;
        // Count 9 instead of 8 must fail like a wrong passphrase, so the count is part of the
        // check.
        SetIterationCount(recounted, 9);
        EXPECT_EQ(opened.UnwrapKey("open sesame", kSalt.data(), recounted)
                      .ErrorCode(),
                  eQvtError_WrongPassphrase);
        EXPECT_FALSE(opened.IsKeyAttached());

        ASSERT_TRUE(opened.UnwrapKey("open sesame", kSalt.data(), block).IsntError());
        EXPECT_EQ(KeyOf(opened), KeyOf(image));
        Bytes iv(16);
        opened.GetIV(iv.data());
        // A successful unwrap also sets the IV to the salt that was passed in.
        EXPECT_EQ(iv, kSalt);

        // A wrong passphrase leaves a keyed context with its key.
        CCipherContext keyed;
        MakeImageKey(keyed, id, 300 + id);
        const Bytes before = KeyOf(keyed);
        // An empty passphrase must fail without touching the key already attached.
        EXPECT_EQ(keyed.UnwrapKey("", kSalt.data(), block).ErrorCode(), eQvtError_WrongPassphrase);
        EXPECT_EQ(KeyOf(keyed), before);
    }
}

TEST_F(KeyWrapTest, Utf8PassphraseWrapsLikeItsCodePage936Bytes)
{
    // A frozen clock gives both wraps the same count, so only the passphrase bytes could make the
    // blocks differ.
    test::ScopedTickCount frozen(0);
    CCipherContext image;
    MakeImageKey(image, AES_ALGORITHM, 7);
    CSecureArray<char, 0> passphrase;
    ASSERT_TRUE(PassphraseFromUtf8("密码", passphrase).IsntError());
    WrappedKeyBlock fromUtf8, fromBytes;
    ASSERT_TRUE(image.WrapKey(passphrase.Data(), fromUtf8).IsntError());
    ASSERT_TRUE(image.WrapKey("\xC3\xDC\xC2\xEB", fromBytes).IsntError());
    // 152 bytes from wrappedKey on are compared, not only the key field.
    EXPECT_EQ(Field(fromUtf8.wrappedKey, 152), Field(fromBytes.wrappedKey, 152));
}

// Blocks come from control files: whatever they hold, unwrapping gives a key
// or -99940, and -99940 changes nothing.
TEST_F(KeyWrapTest, AnyStoredBlockGivesAKeyOrWrongPassphrase)
{
    // The range includes NO_ALGORITHM. The counts include 0 and the 16-bit maximum, and the salt
    // comes from the same noise as the block.
    for (int32_t id = NO_ALGORITHM; id <= RC6_ALGORITHM; ++id) {
        for (uint16_t count : {0, 1, 65535}) {
            SCOPED_TRACE(testing::Message() << test::CipherName(id) << ", count " << count);
            const Bytes noise = test::RandomBytes(sizeof(WrappedKeyBlock), count + id);
            WrappedKeyBlock block;
            std::memcpy(&block, noise.data(), sizeof(block));
            SetIterationCount(block, count);
            CCipherContext context(id, CBC_MODE);
            const CErrorState result = context.UnwrapKey("x", noise.data(), block);
            if (result.IsntError()) {
                EXPECT_TRUE(context.IsKeyAttached());
            } else {
                EXPECT_EQ(result, CErrorState(eQvtError_WrongPassphrase));
                EXPECT_FALSE(context.IsKeyAttached());
            }
        }
    }
}

TEST_F(KeyWrapTest, RunningOutOfMemoryFailsCleanlyAndLeavesNoKeyBehind)
{
    test::ScopedTickCount stepping(0, 100);
    CCipherContext image;
    MakeImageKey(image, TWOFISH_ALGORITHM, 11);
    WrappedKeyBlock good;
    ASSERT_TRUE(image.WrapKey("secret", good).IsntError());

    // Fail each allocation in turn until both operations get through.
    bool wrapped = false, unwrapped = false;
    for (uint32_t k = 1; !(wrapped && unwrapped); ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k);
        // Bounds the loop in case some allocation fails on every attempt.
        ASSERT_LT(k, 50u);
        CCipherContext opened(TWOFISH_ALGORITHM, CBC_MODE);
        WrappedKeyBlock block;
        std::memset(&block, 0xEE, sizeof(block));
        test::ScopedMemoryHook hook;
        hook.FailAllocation(k);
        const CErrorState wrap = image.WrapKey("secret", block);
        // The hook is armed again before the unwrap, so the unwrap also meets a failing
        // allocation.
        hook.FailAllocation(k);
        const CErrorState unwrap = opened.UnwrapKey("secret", kSalt.data(), good);
        hook.FailAllocation(0);
        // A failed wrap must report out-of-memory. Its block must still hold all the 0xEE fill, or
        // else all zeros, never partial key bytes.
        if (wrap.IsError()) {
            EXPECT_EQ(wrap, CErrorState(eQvtError_OutOfMemory));
            // Either untouched (no key-encryption context) or all zero.
            const Bytes bytes = Field(block.wrappedKey, 152);
            EXPECT_TRUE(bytes == Bytes(152, 0xEE) || bytes == Bytes(152, 0));
        }
        if (unwrap.IsError()) {
            EXPECT_EQ(unwrap, CErrorState(eQvtError_OutOfMemory));
            EXPECT_FALSE(opened.IsKeyAttached());
        }
        wrapped = wrapped || wrap.IsntError();
        unwrapped = unwrapped || unwrap.IsntError();
    }

    // No freed block holds the derived key.
    test::ScopedMemoryHook hook;
    WrappedKeyBlock block;
    ASSERT_TRUE(image.WrapKey("secret", block).IsntError());
    uint16_t count = GetIterationCount(block);
    CCipherContext probe(TWOFISH_ALGORITHM, ECB_MODE);
    CCipher* cipher = nullptr;
    ASSERT_TRUE(CCipherFactory::Instance()->CreateCipher(TWOFISH_ALGORITHM, &cipher).IsntError());
    // Derives again with the count the wrap chose, to learn the key-encryption key it used.
    ASSERT_TRUE(probe.DeriveKeyEncryptionKey("secret", kSalt.data(), cipher, count, false).IsntError());
    // 32 bytes is the Twofish key length the oracle uses too.
    const Bytes kek = Field(cipher->GetKey(), 32);
    delete cipher;
    for (const auto& freed : hook.Freed()) {
        // Looking for the key's first 8 bytes is enough to catch a freed copy of it.
        const auto found = std::search(freed.bytes.begin(), freed.bytes.end(), kek.begin(), kek.begin() + 8);
        EXPECT_EQ(found, freed.bytes.end()) << "a freed block of " << freed.size << " bytes";
    }
}

} // namespace
} // namespace Qvt
