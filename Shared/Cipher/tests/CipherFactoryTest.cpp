// The cipher factory of the full build: its rows, what it makes of known and
// unknown identifiers, the classes' sizes, and key export and import.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/CipherModes.h"
#include "Shared/Cipher/tests/CipherTestSupport.h"
#include "TestSupport/MemoryHook.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {
namespace {

// Deleter for CipherPtr, so a cipher made by the factory is deleted through a CCipher pointer when
// the test's handle goes out of scope.
struct DeleteCipher {
    void operator()(CCipher* c) const { delete c; }
};
using CipherPtr = std::unique_ptr<CCipher, DeleteCipher>;

// Asks the singleton factory for the cipher with this identifier. A failed creation is recorded as
// a non-fatal failure. The handle then holds whatever the call left in a pointer that started as
// null, so callers check it before use.
CipherPtr MakeCipher(int32_t id)
{
    CCipher* cipher = nullptr;
    EXPECT_TRUE(CCipherFactory::Instance()->CreateCipher(id, &cipher).IsntError());
    return CipherPtr(cipher);
}

using CipherFactory = CipherFactoryTest;

// Both name tables are indexed by identifier: row i must carry id i, so row 3 gives id 3 and
// "AES", and mode row 1 gives "CBC".
TEST_F(CipherFactory, EnumeratesTheTenCiphersAndFourModesInIdentifierOrder)
{
    static const char* const kCipherNames[] = {"NULL",     "DES",          "IDEA",     "AES",  "GOST",
                                               "CAST-256", "Twofish(256)", "BLOWFISH", "3DES", "RC6"};
    static const char* const kModeNames[] = {"ECB", "CBC", "CFB", "OFB"};
    const CCipherFactory& factory = *CCipherFactory::Instance();

    // The count is asserted first because the loop reads kCipherNames[i] up to i = 9, and a
    // shorter table would make GetCipherInfo fail on the missing rows.
    ASSERT_EQ(factory.GetCipherCount(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        CCipherFactory::CipherInfo info{};
        ASSERT_TRUE(factory.GetCipherInfo(i, &info));
        EXPECT_EQ(info.id, static_cast<int32_t>(i));
        EXPECT_STREQ(info.name, kCipherNames[i]);
        // Each row must carry a creation function, since CreateCipher goes through a row to make
        // an instance.
        EXPECT_NE(info.newInstanceFunc, nullptr);
    }
    ASSERT_EQ(factory.GetModeCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        CCipherFactory::CipherModeInfo info{};
        ASSERT_TRUE(factory.GetModeInfo(i, &info));
        EXPECT_EQ(info.id, static_cast<int32_t>(i));
        EXPECT_STREQ(info.name, kModeNames[i]);
    }
}

// Index lookups (Get) and identifier lookups (Find) are both probed one step past the table's
// ends.
TEST_F(CipherFactory, AnswersFalseForIndexesAndIdentifiersItDoesNotHave)
{
    const CCipherFactory& factory = *CCipherFactory::Instance();
    // The out-parameters start as -7 and "untouched" so the checks below can see that a refused
    // lookup writes nothing into them.
    CCipherFactory::CipherInfo cipher{-7, "untouched", nullptr};
    CCipherFactory::CipherModeInfo mode{-7, "untouched", nullptr};
    EXPECT_FALSE(factory.GetCipherInfo(10, &cipher));
    EXPECT_FALSE(factory.FindCipherInfo(10, &cipher));
    // Identifier -1 is just below the first row, as 10 and 4 are just above the last cipher and
    // mode rows.
    EXPECT_FALSE(factory.FindCipherInfo(-1, &cipher));
    EXPECT_FALSE(factory.GetModeInfo(4, &mode));
    EXPECT_FALSE(factory.FindModeInfo(4, &mode));
    EXPECT_EQ(cipher.id, -7);
    EXPECT_EQ(mode.id, -7);

    // Known identifiers still resolve by Find after the refusals, and the same out-parameters are
    // then filled.
    ASSERT_TRUE(factory.FindCipherInfo(CAST256_ALGORITHM, &cipher));
    EXPECT_STREQ(cipher.name, "CAST-256");
    ASSERT_TRUE(factory.FindModeInfo(OFB_MODE, &mode));
    EXPECT_STREQ(mode.name, "OFB");
}

TEST_F(CipherFactory, UnknownIdentifiersGiveUnsupportedAndLeaveNothingBehind)
{
    const CCipherFactory& factory = *CCipherFactory::Instance();
    struct Case {
        int32_t modeId, cipherId;
    };
    // Each case has an unknown mode, an unknown cipher or both; INT32_MIN probes a negative
    // identifier far from any row.
    for (const Case c : {Case{CBC_MODE, 10}, Case{4, AES_ALGORITHM}, Case{4, 10},
                         Case{-1, AES_ALGORITHM}, Case{CBC_MODE, INT32_MIN}}) {
        // The hook records every allocation made in this scope; equal counts of allocations and
        // frees mean no partly built cipher or mode survives the error.
        ScopedMemoryHook hook;
        CECBCipherMode stale;
        // The pointer starts at a live stack object rather than null, so a call that leaves it
        // untouched fails the null check below.
        CCipherMode* mode = &stale; // must be cleared
        EXPECT_EQ(factory.CreateCipherMode(c.modeId, c.cipherId, &mode).ErrorCode(),
                  eQvtError_CipherUnsupported)
            << c.modeId << " " << c.cipherId;
        EXPECT_EQ(mode, nullptr);
        EXPECT_EQ(hook.Freed().size(), hook.Allocations()) << "an object was left behind";
    }
}

TEST_F(CipherFactory, OutOfMemoryGivesMinus99998AndLeavesNothingBehind)
{
    const CCipherFactory& factory = *CCipherFactory::Instance();
    // With failing = 1 nothing has been made yet; with failing = 2 the cipher exists and must be
    // freed before the error returns.
    for (uint32_t failing : {1u, 2u}) { // the cipher, then the mode
        ScopedMemoryHook hook;
        hook.FailAllocation(failing);
        CCipherMode* mode = nullptr;
        EXPECT_EQ(factory.CreateCipherMode(CBC_MODE, AES_ALGORITHM, &mode).ErrorCode(),
                  eQvtError_OutOfMemory);
        EXPECT_EQ(mode, nullptr);
        // The failing attempt counts as an allocation: failing = 2 gives 2 allocations and 1 free,
        // failing = 1 gives 1 and 0.
        EXPECT_EQ(hook.Allocations(), failing);
        EXPECT_EQ(hook.Freed().size(), failing - 1);
    }
}

TEST_F(CipherFactory, SingletonIsMadeOnceAndForgottenWhenDestroyed)
{
    CCipherFactory* first = CCipherFactory::Instance();
    ASSERT_NE(first, nullptr);
    // A second CreateInstance keeps the existing object rather than replacing it.
    EXPECT_TRUE(CCipherFactory::CreateInstance().IsntError());
    EXPECT_EQ(CCipherFactory::Instance(), first);
    // After destruction Instance answers null, and a repeated DestroyInstance must be harmless.
    CCipherFactory::DestroyInstance();
    EXPECT_EQ(CCipherFactory::Instance(), nullptr);
    CCipherFactory::DestroyInstance(); // nothing to do

    {
        ScopedMemoryHook hook;
        // The singleton's own allocation is made to fail, so CreateInstance must report out of
        // memory and leave Instance null.
        hook.FailAllocation(1);
        EXPECT_EQ(CCipherFactory::CreateInstance().ErrorCode(), eQvtError_OutOfMemory);
        EXPECT_EQ(CCipherFactory::Instance(), nullptr);
    }
    // The singleton is rebuilt so later tests find a factory again.
    EXPECT_TRUE(CCipherFactory::CreateInstance().IsntError());
}

TEST_F(CipherFactory, EveryClassReportsItsSizes)
{
    struct Sizes {
        int32_t id;
        uint32_t block, key, iv;
    };
    // Block, key and IV sizes in bytes per identifier; NULL works one byte at a time with no key
    // and no IV.
    static const Sizes kSizes[] = {
        {NO_ALGORITHM, 1, 0, 0},       {DES_ALGORITHM, 8, 8, 8},       {IDEA_ALGORITHM, 8, 16, 8},
        {AES_ALGORITHM, 16, 32, 16},   {GOST_ALGORITHM, 8, 32, 8},     {CAST256_ALGORITHM, 16, 32, 16},
        {TWOFISH_ALGORITHM, 16, 32, 16}, {BLOWFISH_ALGORITHM, 8, 32, 8}, {TRIPLE_DES_ALGORITHM, 8, 24, 8},
        {RC6_ALGORITHM, 16, 32, 16},
    };
    for (const Sizes& s : kSizes) {
        SCOPED_TRACE(CipherName(s.id));
        CipherPtr cipher = MakeCipher(s.id);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(cipher->GetEncryptSize(), s.block);
        EXPECT_EQ(cipher->GetDecryptSize(), s.block);
        EXPECT_EQ(cipher->GetKeySize(), s.key);
        EXPECT_EQ(cipher->GetIVSize(), s.iv);
        // Every class exports 144 bytes whatever its key size: the 128-byte key buffer followed by
        // a 16-byte IV region, as the next test reads it.
        EXPECT_EQ(cipher->GetKeyExportSize(), 144u);
        EXPECT_FALSE(cipher->IsKeyAttached());
    }
}

TEST_F(CipherFactory, KeyExportIsTheKeyBufferThenTheIVAndImportsToIdenticalEncryption)
{
    for (int32_t id : kBlockCipherIds) {
        SCOPED_TRACE(CipherName(id));
        // Key and IV are seeded with the identifier, so each cipher gets different material; the
        // key fills the whole 128-byte buffer even for 8-byte DES.
        const Bytes key = RandomBytes(128, 100 + id);
        const Bytes iv = RandomBytes(16, 200 + id);
        CipherPtr source = MakeCipher(id);
        source->AttachKey(key.data(), iv.data());
        EXPECT_TRUE(source->IsKeyAttached());

        // The buffer is filled with 0xEE so a refused export that wrote anything would show in the
        // comparison below.
        Bytes exported(144, 0xEE);
        EXPECT_EQ(source->ExportKey(exported.data(), 143).ErrorCode(), eQvtError_BufferTooSmall);
        EXPECT_EQ(exported, Bytes(144, 0xEE)) << "nothing written on failure";
        ASSERT_TRUE(source->ExportKey(exported.data(), 144).IsntError());
        // Bytes 0..127 of the export must be the key as attached and bytes 128..143 the IV.
        EXPECT_EQ(Bytes(exported.begin(), exported.begin() + 128), key);
        EXPECT_EQ(Bytes(exported.begin() + 128, exported.end()), iv);

        CipherPtr imported = MakeCipher(id);
        ASSERT_TRUE(imported->ImportKey(exported.data(), 144).IsntError());
        EXPECT_TRUE(imported->IsKeyAttached());
        EXPECT_EQ(0, std::memcmp(imported->GetIV(), iv.data(), 16));
        const Bytes plain = RandomBytes(64, 7);
        Bytes a(64), b(64);
        // 64 bytes is 8 blocks of 8 or 4 blocks of 16, so both ciphers run the same whole-block
        // count over the same plaintext.
        source->Encrypt(a.data(), plain.data(), 64 / source->GetEncryptSize());
        imported->Encrypt(b.data(), plain.data(), 64 / imported->GetEncryptSize());
        EXPECT_EQ(a, b);
    }
}

TEST_F(CipherFactory, ImportOfAShortOrMissingKeyExportChangesNothing)
{
    const Bytes exported = RandomBytes(144, 3);
    // Sizes 0, 1 and 143 all fall below the 144-byte export, and each must leave the fresh cipher
    // without a key.
    for (uint32_t size : {0u, 1u, 143u}) {
        CipherPtr cipher = MakeCipher(AES_ALGORITHM);
        EXPECT_EQ(cipher->ImportKey(exported.data(), size).ErrorCode(), eQvtError_BufferTooSmall);
        EXPECT_FALSE(cipher->IsKeyAttached());
    }
    CipherPtr cipher = MakeCipher(AES_ALGORITHM);
    // A null source with the full size gives the same error as a short one.
    EXPECT_EQ(cipher->ImportKey(nullptr, 144).ErrorCode(), eQvtError_BufferTooSmall);
    EXPECT_FALSE(cipher->IsKeyAttached());
}

TEST_F(CipherFactory, NullCipherCopiesWithoutAKey)
{
    CipherPtr cipher = MakeCipher(NO_ALGORITHM);
    const Bytes in = RandomBytes(37, 5);
    Bytes out(37);
    // The count is in blocks, and NULL's block is 1 byte, so 37 blocks is all 37 bytes; decryption
    // then runs in place.
    cipher->Encrypt(out.data(), in.data(), 37);
    EXPECT_EQ(out, in);
    cipher->Decrypt(out.data(), out.data(), 37);
    EXPECT_EQ(out, in);
}

TEST_F(CipherFactory, BlockCiphersRefuseToRunWithoutAKey)
{
    // Failed asserts become AssertionFailure exceptions in this scope, so use without a key can be
    // tested without aborting.
    ScopedThrowingAsserts asserts;
    CipherPtr cipher = MakeCipher(AES_ALGORITHM);
    uint8_t block[16] = {};
    EXPECT_THROW(cipher->Encrypt(block, block, 1), AssertionFailure);
    EXPECT_THROW(cipher->Decrypt(block, block, 1), AssertionFailure);
    EXPECT_THROW((void)cipher->ExportKey(block, 16), AssertionFailure);
}

// A cipher wipes its key buffer, IV and key schedule when it dies: the freed
// block keeps no run of the key and little beyond its vtable pointer, flags
// and padding.
TEST_F(CipherFactory, DestroyedCiphersLeaveNoKeyMaterialInTheirMemory)
{
    // Key and IV are built before the hook starts, so the cipher should be the only allocation it
    // sees freed.
    for (int32_t id : kBlockCipherIds) {
        SCOPED_TRACE(CipherName(id));
        const Bytes key = RandomBytes(128, 300 + id);
        const Bytes iv = RandomBytes(16, 400 + id);
        ScopedMemoryHook hook;
        {
            CipherPtr cipher = MakeCipher(id);
            cipher->AttachKey(key.data(), iv.data());
        }
        ASSERT_EQ(hook.Freed().size(), 1u);
        const Bytes& freed = hook.Freed()[0].bytes;
        // Every aligned 8-byte window is searched for in the freed bytes: 16 windows of the
        // 128-byte key and 2 of the 16-byte IV.
        for (const Bytes* secret : {&key, &iv})
            for (size_t at = 0; at + 8 <= secret->size(); at += 8)
                EXPECT_EQ(std::search(freed.begin(), freed.end(), secret->begin() + at,
                                      secret->begin() + at + 8),
                          freed.end());
        // At most 48 bytes of the freed block may be non-zero.
        EXPECT_LE(std::count_if(freed.begin(), freed.end(), [](uint8_t b) { return b != 0; }), 48)
            << "of " << freed.size() << " bytes";
    }
}

} // namespace
} // namespace Qvt::test
