// The cipher context: sector encryption against Crypto++ with the reference
// sector IVs, key generation, key export and import, assignment, and its
// failures.
#include <gtest/gtest.h>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/SecureObject.h"
#include "Shared/Cipher/tests/CipherTestSupport.h"
#include "TestSupport/MemoryHook.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {
namespace {

// The sector size every call here passes. The misuse test shows that a different size, 256, is
// rejected.
constexpr uint32_t kSector = CIPHER_BLOCK_SIZE;

// An initialised context keyed with `key` and `iv`.
void InitKeyed(CCipherContext& context, int32_t cipherId, int32_t modeId, const Bytes& key,
               const Bytes& iv)
{
    // An ASSERT in this void helper only returns from the helper, so a calling test goes on with
    // whatever state the context was left in.
    ASSERT_TRUE(context.Init(cipherId, modeId).IsntError());
    ASSERT_TRUE(context.AttachKey(key.data(), iv.data()).IsntError());
}

Bytes EncryptSectors(CCipherContext& context, uint64_t first, const Bytes& in)
{
    Bytes out(in.size());
    // The sector count is in.size() / kSector, so bytes past the last whole sector would stay zero
    // in the result. All inputs here are whole sectors.
    EXPECT_TRUE(context.EncryptSectors(first, kSector, out.data(), in.data(),
                                       static_cast<uint32_t>(in.size() / kSector))
                    .IsntError());
    return out;
}

Bytes DecryptSectors(CCipherContext& context, uint64_t first, const Bytes& in)
{
    Bytes out(in.size());
    EXPECT_TRUE(context.DecryptSectors(first, kSector, out.data(), in.data(),
                                       static_cast<uint32_t>(in.size() / kSector))
                    .IsntError());
    return out;
}

// No bounds check: callers keep from + size within b.
Bytes Slice(const Bytes& b, size_t from, size_t size)
{
    return Bytes(b.begin() + from, b.begin() + from + size);
}

using CipherContext = CipherFactoryTest;

// Every sector must equal Crypto++ running the mode over that sector alone, from the IV that
// MakeSectorIV derives from its number. So chaining never carries from one sector into the next.
TEST_F(CipherContext, SectorsAgreeWithCryptoppRunOnEachSectorFromItsReferenceIV)
{
    constexpr uint32_t kCount = 5;
    // Across a 256-sector boundary, and across 2^32.
    for (uint64_t first : {254ull, 0xFFFFFFFEull}) {
        for (int32_t cipherId : kBlockCipherIds) {
            for (int32_t modeId : kModeIds) {
                // Seeds built from the cipher and mode ids give each combination its own
                // reproducible key and data.
                const Bytes key = RandomBytes(128, cipherId * 4 + modeId);
                const Bytes iv = RandomBytes(16, 50 + cipherId);
                CCipherContext context;
                InitKeyed(context, cipherId, modeId, key, iv);
                // The context's block size, which sizes the per-sector IV handed to Crypto++.
                const uint32_t block = context.GetEncryptSize();
                for (bool encrypt : {true, false}) {
                    SCOPED_TRACE(testing::Message() << CipherName(cipherId) << " " << ModeName(modeId)
                                                    << (encrypt ? " encrypt" : " decrypt") << " from "
                                                    << first);
                    const Bytes in = RandomBytes(kCount * kSector, 70 + cipherId + modeId);
                    const Bytes ours = encrypt ? EncryptSectors(context, first, in)
                                               : DecryptSectors(context, first, in);
                    for (uint32_t k = 0; k < kCount; ++k) {
                        Bytes sectorIV(block);
                        CCipherContext::MakeSectorIV(first + k, iv.data(), context.GetIVSize(),
                                                     sectorIV.data(), block);
                        EXPECT_EQ(Hex(Slice(ours, k * kSector, kSector)),
                                  Hex(CryptoppMode(cipherId, modeId, encrypt, key.data(),
                                                   sectorIV.data(), Slice(in, k * kSector, kSector))))
                            << "sector " << first + k;
                    }
                }
            }
        }
    }
}

// Two sectors done in one call must match the same sectors done one per call with their own
// numbers. Output equal to input (in place) must work in both directions.
TEST_F(CipherContext, SectorsCanBeProcessedInAnyGroupingAndInPlace)
{
    for (int32_t modeId : kModeIds) {
        SCOPED_TRACE(ModeName(modeId));
        CCipherContext context;
        InitKeyed(context, BLOWFISH_ALGORITHM, modeId, RandomBytes(128, 1), RandomBytes(16, 2));
        const Bytes plain = RandomBytes(2 * kSector, 3);
        const Bytes both = EncryptSectors(context, 5, plain);
        const Bytes five = EncryptSectors(context, 5, Slice(plain, 0, kSector));
        const Bytes six = EncryptSectors(context, 6, Slice(plain, kSector, kSector));
        EXPECT_EQ(Slice(both, 0, kSector), five);
        EXPECT_EQ(Slice(both, kSector, kSector), six);
        EXPECT_EQ(DecryptSectors(context, 6, six), Slice(plain, kSector, kSector));

        Bytes inPlace = plain;
        ASSERT_TRUE(context.EncryptSectors(5, kSector, inPlace.data(), inPlace.data(), 2).IsntError());
        EXPECT_EQ(inPlace, both);
        ASSERT_TRUE(context.DecryptSectors(5, kSector, inPlace.data(), inPlace.data(), 2).IsntError());
        EXPECT_EQ(inPlace, plain);
    }
}

// ECB ignores the IV, so only there do sectors 1 and 2 encrypt alike. In every mode, 257 (256 + 1)
// and 2^40 + 1 encrypt like sector 1, so only the sector number's low 8 bits reach the IV.
TEST_F(CipherContext, SectorNumberMattersExceptInECBAndRepeatsEvery256)
{
    for (int32_t modeId : kModeIds) {
        SCOPED_TRACE(ModeName(modeId));
        CCipherContext context;
        InitKeyed(context, IDEA_ALGORITHM, modeId, RandomBytes(128, 4), RandomBytes(16, 5));
        const Bytes plain = RandomBytes(kSector, 6);
        const Bytes one = EncryptSectors(context, 1, plain);
        EXPECT_EQ(EncryptSectors(context, 2, plain) == one, modeId == ECB_MODE);
        EXPECT_EQ(EncryptSectors(context, 257, plain), one);
        EXPECT_EQ(EncryptSectors(context, (1ull << 40) + 1, plain), one);
    }
}

TEST_F(CipherContext, AESCBCSectorZeroStartsFromSixteenCopiesOfOneByte)
{
    // The 128-byte buffer is the key; the raw AES check below uses its first 32 bytes.
    const Bytes key = RandomBytes(128, 7);
    CCipherContext context;
    InitKeyed(context, AES_ALGORITHM, CBC_MODE, key, RandomBytes(16, 8));
    const Bytes plain = RandomBytes(kSector, 9);
    const Bytes encrypted = EncryptSectors(context, 0, plain);

    CryptoPP::AES::Decryption aes(key.data(), 32);
    uint8_t register0[16];
    // Undoing AES on the first ciphertext block and XORing the plaintext recovers the CBC register
    // sector 0 started from. All 16 of its bytes must equal its first byte.
    aes.ProcessBlock(encrypted.data(), register0);
    for (int i = 0; i < 16; ++i)
        register0[i] ^= plain[i];
    EXPECT_EQ(Hex(register0, 16), Hex(Bytes(16, register0[0])));
}

// The expected output is a running XOR: output byte i is plain[i] XOR output byte i-1, starting
// from 0. For example, plain 03 05 gives 03 06.
TEST_F(CipherContext, NullCipherChainsEverySectorFromZeros)
{
    CCipherContext context;
    InitKeyed(context, NO_ALGORITHM, CBC_MODE, Bytes(128), Bytes(16));
    const Bytes plain = RandomBytes(kSector, 10);
    Bytes expected(kSector);
    uint8_t previous = 0;
    for (uint32_t i = 0; i < kSector; ++i)
        previous = expected[i] = plain[i] ^ previous;
    EXPECT_EQ(EncryptSectors(context, 3, plain), expected);
    // Encrypting the same sector a second time must give the same bytes, so nothing carries over
    // between calls.
    EXPECT_EQ(EncryptSectors(context, 3, plain), expected) << "whatever came before";
}

// The expected key is random1 encrypted twice in ECB under random2 as key, zero-padded to 128
// bytes, and the IV is kept as given. One byte short of the key size fails BufferTooSmall and
// attaches nothing.
TEST_F(CipherContext, GenerateKeyEncryptsRandomData1TwiceUnderRandomData2)
{
    for (int32_t cipherId : kBlockCipherIds) {
        SCOPED_TRACE(CipherName(cipherId));
        CCipherContext context(cipherId, CBC_MODE);
        ASSERT_TRUE(context.IsntError());
        const uint32_t keySize = context.GetKeyMaterialSize();
        EXPECT_EQ(keySize, context.GetKeySize());
        const Bytes random1 = RandomBytes(keySize, 11 + cipherId);
        const Bytes random2 = RandomBytes(keySize, 12 + cipherId);
        const Bytes iv = RandomBytes(16, 13);

        EXPECT_EQ(context.GenerateKey(random1.data(), random2.data(), keySize - 1, iv.data()).ErrorCode(),
                  eQvtError_BufferTooSmall);
        EXPECT_FALSE(context.IsKeyAttached());
        ASSERT_TRUE(context.GenerateKey(random1.data(), random2.data(), keySize, iv.data()).IsntError());

        // random2 is placed in a zero-filled 128-byte buffer, the key size every context in these
        // tests takes.
        Bytes keyOfRandom2(128, 0);
        std::copy(random2.begin(), random2.end(), keyOfRandom2.begin());
        const Bytes once = CryptoppMode(cipherId, ECB_MODE, true, keyOfRandom2.data(), nullptr, random1);
        Bytes expected = CryptoppMode(cipherId, ECB_MODE, true, keyOfRandom2.data(), nullptr, once);
        expected.resize(128, 0);
        Bytes key(128), gotIV(16);
        context.GetKey(key.data());
        context.GetIV(gotIV.data());
        EXPECT_EQ(Hex(key), Hex(expected));
        EXPECT_EQ(gotIV, iv);
    }
}

TEST_F(CipherContext, GenerateKeyOutOfMemoryLeavesTheContextUnkeyed)
{
    const Bytes random = RandomBytes(32, 14);
    // One run per allocation. Whichever of the three fails, the call must report OutOfMemory and
    // leave no key attached, never a half-built one.
    for (uint32_t failing : {1u, 2u, 3u}) { // key buffer, then the helper's cipher and mode
        CCipherContext context(AES_ALGORITHM, ECB_MODE);
        ScopedMemoryHook hook;
        hook.FailAllocation(failing);
        EXPECT_EQ(context.GenerateKey(random.data(), random.data(), 32, random.data()).ErrorCode(),
                  eQvtError_OutOfMemory)
            << failing;
        EXPECT_FALSE(context.IsKeyAttached());
    }
}

// The export is 144 bytes, the 128-byte key then the 16-byte IV. A context importing it must
// encrypt sectors exactly as the source does.
TEST_F(CipherContext, ExportedKeyImportsToIdenticalSectorEncryption)
{
    const Bytes key = RandomBytes(128, 15);
    const Bytes iv = RandomBytes(16, 16);
    CCipherContext source;
    InitKeyed(source, CAST256_ALGORITHM, OFB_MODE, key, iv);
    Bytes exported(144);
    EXPECT_EQ(source.ExportKey(exported.data(), 143).ErrorCode(), eQvtError_BufferTooSmall);
    ASSERT_TRUE(source.ExportKey(exported.data(), 144).IsntError());
    EXPECT_EQ(Slice(exported, 0, 128), key);
    EXPECT_EQ(Slice(exported, 128, 16), iv);

    CCipherContext driverSide(CAST256_ALGORITHM, OFB_MODE);
    for (uint32_t size : {0u, 143u}) {
        // Sizes 0 and 143, and a null source at the right size, fail BufferTooSmall, and none of
        // them attaches a key.
        EXPECT_EQ(driverSide.ImportKey(exported.data(), size).ErrorCode(), eQvtError_BufferTooSmall);
        EXPECT_FALSE(driverSide.IsKeyAttached());
    }
    EXPECT_EQ(driverSide.ImportKey(nullptr, 144).ErrorCode(), eQvtError_BufferTooSmall);
    ASSERT_TRUE(driverSide.ImportKey(exported.data(), 144).IsntError());
    const Bytes plain = RandomBytes(3 * kSector, 17);
    EXPECT_EQ(EncryptSectors(driverSide, 40, plain), EncryptSectors(source, 40, plain));
}

TEST_F(CipherContext, UnknownIdentifiersLeaveItUninitialised)
{
    // Cipher and mode identifiers the factory does not register, negatives included, leave the
    // context with CipherUnsupported, uninitialised and unkeyed.
    for (auto [cipherId, modeId] : {std::pair{10, 1}, {3, 4}, {-1, -1}}) {
        CCipherContext context(cipherId, modeId);
        EXPECT_EQ(context.ErrorCode(), eQvtError_CipherUnsupported);
        EXPECT_FALSE(context.IsInitialized());
        EXPECT_FALSE(context.IsKeyAttached());
    }
    // Failing the first or the second allocation of Init each gives OutOfMemory and leaves the
    // context uninitialised.
    for (uint32_t failing : {1u, 2u}) {
        CCipherContext context;
        ScopedMemoryHook hook;
        hook.FailAllocation(failing);
        EXPECT_EQ(context.Init(AES_ALGORITHM, CBC_MODE).ErrorCode(), eQvtError_OutOfMemory);
        EXPECT_FALSE(context.IsInitialized());
    }
}

// After Uninit the ids read 0 and no key is attached. A new Init with another cipher takes that
// cipher's 16-byte block and starts without a key, so nothing of the DES key survives.
TEST_F(CipherContext, UninitForgetsEverythingAndAllowsANewInit)
{
    CCipherContext context;
    InitKeyed(context, DES_ALGORITHM, CFB_MODE, RandomBytes(128, 18), RandomBytes(16, 19));
    EXPECT_EQ(context.CipherId(), DES_ALGORITHM);
    EXPECT_EQ(context.ModeId(), CFB_MODE);
    context.Uninit();
    EXPECT_FALSE(context.IsInitialized());
    EXPECT_FALSE(context.IsKeyAttached());
    EXPECT_EQ(context.CipherId(), 0);
    ASSERT_TRUE(context.Init(TWOFISH_ALGORITHM, ECB_MODE).IsntError());
    EXPECT_EQ(context.GetEncryptSize(), 16u);
    EXPECT_FALSE(context.IsKeyAttached());
}

// Assign needs a source that is both initialised and keyed; otherwise it fails with
// InvalidArgument and leaves the target uninitialised. Assigning a context to itself succeeds.
TEST_F(CipherContext, AssignCopiesAKeyedContext)
{
    const Bytes key = RandomBytes(128, 20);
    const Bytes iv = RandomBytes(16, 21);
    CCipherContext keyed;
    InitKeyed(keyed, GOST_ALGORITHM, CBC_MODE, key, iv);

    CCipherContext uninitialised;
    CCipherContext unkeyed(AES_ALGORITHM, CBC_MODE);
    CCipherContext target;
    EXPECT_EQ(target.Assign(uninitialised).ErrorCode(), eQvtError_InvalidArgument);
    EXPECT_EQ(target.Assign(unkeyed).ErrorCode(), eQvtError_InvalidArgument);
    EXPECT_FALSE(target.IsInitialized());
    EXPECT_TRUE(keyed.Assign(keyed).IsntError());

    // An uninitialised target takes the cipher, the mode and the key.
    target = keyed;
    ASSERT_TRUE(target.IsntError());
    EXPECT_EQ(target.CipherId(), GOST_ALGORITHM);
    EXPECT_EQ(target.ModeId(), CBC_MODE);
    const Bytes plain = RandomBytes(kSector, 22);
    EXPECT_EQ(EncryptSectors(target, 9, plain), EncryptSectors(keyed, 9, plain));

    // An initialised target keeps its own cipher and mode and takes key and IV.
    CCipherContext other(TWOFISH_ALGORITHM, OFB_MODE);
    // The key and IV read back byte for byte as the source's, even though the target's cipher and
    // mode differ from the source's.
    other = keyed;
    ASSERT_TRUE(other.IsntError());
    EXPECT_EQ(other.CipherId(), TWOFISH_ALGORITHM);
    EXPECT_EQ(other.ModeId(), OFB_MODE);
    Bytes gotKey(128), gotIV(16);
    other.GetKey(gotKey.data());
    other.GetIV(gotIV.data());
    EXPECT_EQ(gotKey, key);
    EXPECT_EQ(gotIV, iv);

    // operator= keeps a failure in the object.
    other = unkeyed;
    // operator= returns no error, so the failure is read from the target afterwards.
    EXPECT_EQ(other.ErrorCode(), eQvtError_InvalidArgument);
}

// Sizes round up to whole 512-byte sectors: 1 and 511 give 512, 513 gives 1024. 0xFFFFFE00, the
// top multiple of 512 below 2^32, is already aligned and stays as it is.
TEST_F(CipherContext, RoundUpToCipherBlockGivesWholeSectors)
{
    CCipherContext context(DES_ALGORITHM, ECB_MODE);
    const std::pair<uint32_t, uint32_t> kCases[] = {
        {0, 0}, {1, 512}, {511, 512}, {512, 512}, {513, 1024}, {0xFFFFFE00u, 0xFFFFFE00u}};
    for (auto [n, rounded] : kCases)
        EXPECT_EQ(context.RoundUpToCipherBlock(n), rounded) << n;
}

TEST_F(CipherContext, MisuseIsAProgrammingError)
{
    // Assertion failures become exceptions here. These misuses are checked as assertions, not as
    // error returns: an unkeyed context, a sector size of 256, a null output and Init on an
    // initialised context.
    ScopedThrowingAsserts asserts;
    uint8_t sector[kSector] = {};
    CCipherContext unkeyed(AES_ALGORITHM, CBC_MODE);
    EXPECT_THROW((void)unkeyed.EncryptSectors(0, kSector, sector, sector, 1), AssertionFailure);
    CCipherContext keyed;
    InitKeyed(keyed, AES_ALGORITHM, CBC_MODE, RandomBytes(128, 23), RandomBytes(16, 24));
    EXPECT_THROW((void)keyed.EncryptSectors(0, 256, sector, sector, 1), AssertionFailure);
    EXPECT_THROW((void)keyed.DecryptSectors(0, kSector, nullptr, sector, 1), AssertionFailure);
    EXPECT_THROW((void)keyed.Init(AES_ALGORITHM, CBC_MODE), AssertionFailure);
}

// Its constructor sets value, so reading 0x5A shows that the secure object ran a class's
// constructor, not just default bytes.
struct Initialised {
    Initialised() : value(0x5A) {}
    uint8_t value;
    uint8_t rest[31];
};

TEST_F(CipherContext, SecureObjectsAreZeroFilledWhenReleased)
{
    ScopedMemoryHook hook;
    {
        CSecureObject<Crypto::SymmetricKey> key;
        ASSERT_TRUE(key.IsntError());
        std::memset(key->bytes, 0xA7, sizeof key->bytes);
        CSecureObject<Initialised> object;
        ASSERT_TRUE(object.IsntError());
        EXPECT_EQ(object->value, 0x5A) << "a class is constructed";
    }
    // Objects are destroyed in reverse order, so the second free is the 128-byte key. Every freed
    // block must be zero, although the key was filled with 0xA7.
    ASSERT_EQ(hook.Freed().size(), 2u);
    EXPECT_EQ(hook.Freed()[1].size, 128u);
    EXPECT_TRUE(hook.AllFreedZero());

    // With the first allocation failing, the object keeps OutOfMemory and Get returns null.
    hook.FailAllocation(1);
    CSecureObject<Crypto::SymmetricKey> failed;
    EXPECT_EQ(failed.ErrorCode(), eQvtError_OutOfMemory);
    EXPECT_EQ(failed.Get(), nullptr);
}

} // namespace
} // namespace Qvt::test
