// The archive key: a new key in each main header, wrapped under the
// passphrase, opened again only with it; the extended header's settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Shared/Cipher/WrappedKeyBlock.h"
#include "Shared/FsArchive/FSArchiveKey.h"
#include "Shared/FsArchive/tests/ArchiveTestSupport.h"
#include "TestSupport/RandomPool.h"
#include "TestSupport/TickCount.h"

namespace Qvt {
namespace {

using test::KeyOf;

// Fixture for the archive-key tests; each test makes its headers from the one pool it holds, so
// successive InitMainHeader calls in a test draw successive bytes from it.
class ArchiveKey : public test::ArchiveTest {
protected:
    CQvtGlobalRandomPool mPool;
};

TEST_F(ArchiveKey, MainHeaderCarriesTheWrappedKeyThePassphraseOpens)
{
    // The pool is default-built; a failed construction would show here before any key is drawn
    // from it.
    ASSERT_TRUE(mPool.IsntError());
    CFSMainHeader header;
    // InitMainHeader draws a new key and IV from the pool and wraps the key under the passphrase
    // into the header's key block; the 2 passed here is read back unchanged as the mode field,
    // while the opened context comes out in ECB.
    ASSERT_TRUE(InitMainHeader(header, AES_ALGORITHM, 2, mPool, "secret").IsntError());
    EXPECT_EQ(header.GetLength(), 212u);
    EXPECT_EQ(header.GetMagic(), FS_MAIN_HEADER_MAGIC);
    EXPECT_EQ(header.GetVersion(), 1u);
    EXPECT_EQ(header.GetCipherId(), AES_ALGORITHM);
    EXPECT_EQ(header.GetModeField(), 2u);
    EXPECT_EQ(header.GetLink(), 0u);
    WrappedKeyBlock block;
    std::memcpy(&block, header.GetKeyBlock(), sizeof block);
    EXPECT_EQ(GetIterationCount(block), 10000); // this machine hashes that much in 500 ms
    // Of the 128 bytes of the wrapped-key area, only the first 32 carry this AES-256 key; the rest
    // stay zero.
    EXPECT_TRUE(std::all_of(block.wrappedKey + 32, block.wrappedKey + 128, [](uint8_t b) { return b == 0; }));

    CCipherContext context;
    ASSERT_TRUE(OpenArchiveKey(header, "secret", context).IsntError());
    EXPECT_EQ(context.CipherId(), AES_ALGORITHM);
    EXPECT_EQ(context.ModeId(), ECB_MODE);
    uint8_t iv[16];
    context.GetIV(iv);
    // The IV the context gets on opening is the one stored in the header.
    EXPECT_EQ(std::vector<uint8_t>(iv, iv + 16), std::vector<uint8_t>(header.GetIV(), header.GetIV() + 16));

    // A context in another mode with a key of its own is made anew.
    CCipherContext again(AES_ALGORITHM, CFB_MODE);
    const uint8_t otherKey[128] = {9};
    ASSERT_TRUE(again.AttachKey(otherKey, iv).IsntError());
    // OpenArchiveKey replaces a context's existing mode and key instead of keeping them:
    // afterwards `again` is ECB with the same key as `context`.
    ASSERT_TRUE(OpenArchiveKey(header, "secret", again).IsntError());
    EXPECT_EQ(again.ModeId(), ECB_MODE);
    EXPECT_EQ(KeyOf(again), KeyOf(context));
}

// A copy of `header` whose key block `change` alters.
template <typename Change>
void CopyWithKeyBlock(const CFSMainHeader& header, CFSMainHeader& copy, Change change)
{
    // Init resets `copy` first: the test reuses one header across several calls, and without it
    // the Twofish id set at 521 would remain for the copy made at 528.
    ASSERT_TRUE(copy.Init().IsntError());
    copy.SetCipherId(header.GetCipherId());
    copy.SetModeField(header.GetModeField());
    copy.SetIV(header.GetIV());
    WrappedKeyBlock block;
    std::memcpy(&block, header.GetKeyBlock(), sizeof block);
    // `change` edits a local copy of the block, so the source header is left as it was.
    change(block);
    copy.SetKeyBlock(reinterpret_cast<const uint8_t*>(&block));
}

TEST_F(ArchiveKey, AWrongPassphraseOrABadHeaderLeavesTheContextAsItWas)
{
    CFSMainHeader header;
    ASSERT_TRUE(InitMainHeader(header, AES_ALGORITHM, 2, mPool, "secret").IsntError());
    CCipherContext context;
    test::MakeAESContext(context, 40);
    // Kept to show that every failed open below leaves the context's key untouched.
    const auto key = KeyOf(context);

    EXPECT_EQ(OpenArchiveKey(header, "Secret", context), CErrorState(eQvtError_WrongPassphrase));
    EXPECT_EQ(OpenArchiveKey(header, "", context), CErrorState(eQvtError_WrongPassphrase));
    CFSMainHeader changed;
    // The iteration count is read from the block, so a count of 9999 derives a different wrapping
    // key and the check fails as a wrong passphrase, not as a malformed header.
    CopyWithKeyBlock(header, changed, [](WrappedKeyBlock& b) { SetIterationCount(b, 9999); });
    EXPECT_EQ(OpenArchiveKey(changed, "secret", context), CErrorState(eQvtError_WrongPassphrase));
    // One flipped bit of the check value gives the same code as a wrong passphrase: the two are
    // not told apart.
    CopyWithKeyBlock(header, changed, [](WrappedKeyBlock& b) { b.checkValue[15] ^= 1; });
    EXPECT_EQ(OpenArchiveKey(changed, "secret", context), CErrorState(eQvtError_WrongPassphrase));
    // Only AES is in the archive's build.
    CopyWithKeyBlock(header, changed, [](WrappedKeyBlock&) {});
    changed.SetCipherId(TWOFISH_ALGORITHM);
    EXPECT_EQ(OpenArchiveKey(changed, "secret", context), CErrorState(eQvtError_CipherUnsupported));
    // A default header that was never Init'd fails as malformed before any passphrase work.
    EXPECT_EQ(OpenArchiveKey(CFSMainHeader(), "secret", context), CErrorState(eQvtError_HeaderMalformed));
    EXPECT_EQ(context.ModeId(), ECB_MODE);
    // After six failed opens the context still holds its ECB mode and the key from 509.
    EXPECT_EQ(KeyOf(context), key);

    // The unchanged copy opens.
    CopyWithKeyBlock(header, changed, [](WrappedKeyBlock&) {});
    EXPECT_TRUE(OpenArchiveKey(changed, "secret", context).IsntError());
    // The successful open overwrites the earlier key.
    EXPECT_NE(KeyOf(context), key);
}

TEST_F(ArchiveKey, PassphrasesOf1To254BytesMakeArchivesAndAnyLengthOpens)
{
    // 127 characters of code page 936, two bytes each.
    std::string longest;
    // 127 two-byte pairs give 254 bytes, the longest passphrase InitMainHeader accepts; the
    // 255-byte one at 547 is refused.
    for (int i = 0; i < 127; ++i)
        longest += "\xC3\xDC";
    ASSERT_EQ(longest.size(), 254u);
    CFSMainHeader header;
    ASSERT_TRUE(InitMainHeader(header, AES_ALGORITHM, 2, mPool, longest.c_str()).IsntError());
    CCipherContext context;
    EXPECT_TRUE(OpenArchiveKey(header, longest.c_str(), context).IsntError());
    EXPECT_TRUE(InitMainHeader(header, AES_ALGORITHM, 2, mPool, "x").IsntError());

    // Snapshot of the header's 212 bytes, to prove the three refused calls below write nothing
    // into it.
    const std::vector<uint8_t> before(header.Data(), header.Data() + 212);
    EXPECT_EQ(InitMainHeader(header, AES_ALGORITHM, 2, mPool, (longest + "x").c_str()),
              CErrorState(eQvtError_InvalidArgument));
    EXPECT_EQ(InitMainHeader(header, AES_ALGORITHM, 2, mPool, ""), CErrorState(eQvtError_InvalidArgument));
    EXPECT_EQ(InitMainHeader(header, TWOFISH_ALGORITHM, 2, mPool, "x"), CErrorState(eQvtError_CipherUnsupported));
    EXPECT_EQ(std::vector<uint8_t>(header.Data(), header.Data() + 212), before);

    // Opening takes what a header was made with, however long: here 300
    // bytes, wrapped directly.
    const std::string longer(300, 'p');
    CCipherContext wrapper;
    test::MakeAESContext(wrapper, 3);
    WrappedKeyBlock block;
    // WrapKey wraps the wrapper's own key under the 300-byte passphrase directly, past
    // InitMainHeader's limit; the wrapper's IV must go into the header too, since opening takes
    // the IV from there.
    ASSERT_TRUE(wrapper.WrapKey(longer.c_str(), block).IsntError());
    CFSMainHeader wrapped;
    CopyWithKeyBlock(header, wrapped, [&](WrappedKeyBlock& b) { b = block; });
    uint8_t iv[16];
    wrapper.GetIV(iv);
    wrapped.SetIV(iv);
    ASSERT_TRUE(OpenArchiveKey(wrapped, longer.c_str(), context).IsntError());
    EXPECT_EQ(KeyOf(context), KeyOf(wrapper));
}

// K1, the IV and K2 come from the pool in that order: with the system's
// bytes taken as zeros and the clock frozen, equal-sized draws repeat, so
// the key is GenerateKey(K, K, IV) for the pool's 32-byte and 16-byte draws.
TEST_F(ArchiveKey, GenerateArchiveKeyDrawsKeyMaterialIVKeyMaterial)
{
    test::CTestSystemRandom zeros(true);
    const CQvtGlobalRandomPool pool(zeros.Source());
    test::ScopedTickCount tick(123456);
    CCipherContext context(AES_ALGORITHM, ECB_MODE);
    ASSERT_TRUE(GenerateArchiveKey(context, pool).IsntError());

    uint8_t material[32];
    uint8_t iv[16];
    // Under the zero source and frozen clock, these draws of 32 and then 16 bytes repeat the ones
    // GenerateArchiveKey made.
    ASSERT_TRUE(pool.GetRandomBytes(material, 32).IsntError());
    ASSERT_TRUE(pool.GetRandomBytes(iv, 16).IsntError());
    CCipherContext expected(AES_ALGORITHM, ECB_MODE);
    // The same 32 bytes serve as both key-material arguments, as the comment above the test says.
    ASSERT_TRUE(expected.GenerateKey(material, material, 32, iv).IsntError());
    EXPECT_EQ(KeyOf(context), KeyOf(expected));
    uint8_t got[16];
    context.GetIV(got);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 16), std::vector<uint8_t>(iv, iv + 16));
}

TEST_F(ArchiveKey, TwoHeadersUnderAFrozenClockDifferInKeyAndIV)
{
    // With the clock frozen, any difference between the two headers cannot come from the tick
    // count.
    test::ScopedTickCount tick(5000);
    CFSMainHeader first;
    CFSMainHeader second;
    ASSERT_TRUE(InitMainHeader(first, AES_ALGORITHM, 2, mPool, "same").IsntError());
    ASSERT_TRUE(InitMainHeader(second, AES_ALGORITHM, 2, mPool, "same").IsntError());
    EXPECT_NE(std::memcmp(first.GetIV(), second.GetIV(), 16), 0);
    CCipherContext a;
    CCipherContext b;
    ASSERT_TRUE(OpenArchiveKey(first, "same", a).IsntError());
    ASSERT_TRUE(OpenArchiveKey(second, "same", b).IsntError());
    EXPECT_NE(KeyOf(a), KeyOf(b));
}

TEST_F(ArchiveKey, ExtendedHeaderHoldsTheCompressionSettings)
{
    CFSMainHeaderEx header;
    // The two arguments come back as algorithm 1 and level 3; flags and link start at zero.
    ASSERT_TRUE(InitMainHeaderEx(header, 1, 3).IsntError());
    EXPECT_EQ(header.GetLength(), 44u);
    EXPECT_EQ(header.GetMagic(), FS_MAIN_HEADER_EX_MAGIC);
    EXPECT_EQ(header.GetAlgorithm(), 1);
    EXPECT_EQ(header.GetLevel(), 3);
    EXPECT_EQ(header.GetFlags(), 0u);
    EXPECT_EQ(header.GetLink(), 0u);
}

} // namespace
} // namespace Qvt
