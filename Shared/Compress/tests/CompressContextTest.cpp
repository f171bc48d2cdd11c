/*
 * Tests the factory singleton, its one row and the compressors it makes, then the context over
 * such a compressor: its bound, block round trips and their errors, streams run member after
 * member, re-initialisation, and the calls that must assert. Most tests use the WithFactory
 * fixture, which creates the singleton before each test and destroys it after, because the context
 * makes its compressor through it. Memory failures are forced with a hook that fails the k-th
 * allocation and counts frees whose size differs from what was allocated.
 */
#include "Shared/Compress/CompressContext.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "Shared/Compress/CompressFactory.h"
#include "Shared/Compress/tests/CompressTestData.h"
#include "TestSupport/MemoryHook.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

class WithFactory : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CCompressFactory::CreateInstance().IsntError()); }
    void TearDown() override { CCompressFactory::DestroyInstance(); }
};

using CompressFactory = WithFactory;
using CompressContext = WithFactory;

// This test has no fixture. It checks that there is no singleton at the start, that a second
// CreateInstance keeps the same pointer, and that DestroyInstance may run again on a null
// singleton, since deleting null does nothing.
TEST(CompressFactorySingleton, LivesFromCreateToDestroy)
{
    EXPECT_EQ(CCompressFactory::Instance(), nullptr);
    ASSERT_TRUE(CCompressFactory::CreateInstance().IsntError());
    CCompressFactory* factory = CCompressFactory::Instance();
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(factory->IsInitialized());
    EXPECT_TRUE(CCompressFactory::CreateInstance().IsntError());
    EXPECT_EQ(CCompressFactory::Instance(), factory);
    CCompressFactory::DestroyInstance();
    EXPECT_EQ(CCompressFactory::Instance(), nullptr);
    CCompressFactory::DestroyInstance();
}

TEST(CompressFactorySingleton, OutOfMemoryLeavesNoSingleton)
{
    // The first allocation is the factory, the second its row table.
    for (uint32_t k : {1u, 2u}) {
        test::ScopedMemoryHook hook;
        hook.FailAllocation(k);
        EXPECT_EQ(CCompressFactory::CreateInstance().ErrorCode(), eQvtError_OutOfMemory) << k;
        EXPECT_EQ(CCompressFactory::Instance(), nullptr) << k;
    }
}

TEST_F(CompressFactory, HoldsOneRowZipWithIdOne)
{
    const CCompressFactory& factory = *CCompressFactory::Instance();
    ASSERT_EQ(factory.GetCompressCount(), 1u);
    CCompressFactory::CompressInfo info{};
    ASSERT_TRUE(factory.GetCompressInfo(0, info));
    EXPECT_EQ(info.id, 1);
    EXPECT_STREQ(info.name, "ZIP");
    EXPECT_NE(info.newInstanceFunc, nullptr);

    CCompressFactory::CompressInfo found{};
    ASSERT_TRUE(factory.FindCompressInfo(1, found));
    EXPECT_EQ(std::memcmp(&found, &info, sizeof info), 0);

    // Seeded with other values, so the false case can show that FindCompressInfo leaves `info` as
    // it was.
    CCompressFactory::CompressInfo untouched{7, "x", nullptr};
    EXPECT_FALSE(factory.FindCompressInfo(2, untouched));
    EXPECT_EQ(untouched.id, 7);

    test::ScopedThrowingAsserts asserts;
    // Index 1 equals the count of one row, so the assertion in GetCompressInfo fires; throwing
    // asserts turn it into an exception.
    EXPECT_THROW(factory.GetCompressInfo(1, info), test::AssertionFailure);
}

TEST_F(CompressFactory, CreatesInitialisedCompressorsOfKnownIdsOnly)
{
    const CCompressFactory& factory = *CCompressFactory::Instance();
    // The pointer goes in non-null, so the failing call below must be what sets it to null.
    CCompress* compress = reinterpret_cast<CCompress*>(1);
    EXPECT_EQ(factory.CreateCompress(2, 3, false, compress).ErrorCode(), eQvtError_CompressUnsupported);
    EXPECT_EQ(compress, nullptr);

    ASSERT_TRUE(factory.CreateCompress(1, 4, true, compress).IsntError());
    ASSERT_NE(compress, nullptr);
    EXPECT_TRUE(compress->IsInitialized());
    EXPECT_EQ(compress->GetLevel(), 4);
    EXPECT_TRUE(compress->IsStreamMode());
    delete compress;
}

// Each allocation of a new compressor fails in turn: the object itself gives
// -99998, zlib's own memory -99978; nothing is handed out or leaked, and
// every zlib block goes back with the size it was taken with.
TEST_F(CompressFactory, OutOfMemoryWhileCreatingACompressor)
{
    const CCompressFactory& factory = *CCompressFactory::Instance();
    // Moves the failing allocation forward one at a time until creation succeeds. That happens
    // once k is past every allocation CreateCompress makes, and it must take at least two failed
    // passes first.
    for (uint32_t k = 1;; ++k) {
        test::ScopedMemoryHook hook;
        hook.FailAllocation(k);
        CCompress* compress = nullptr;
        const CErrorState error = factory.CreateCompress(1, 5, false, compress);
        EXPECT_EQ(hook.SizeMismatches(), 0u);
        if (error.IsntError()) {
            EXPECT_GT(k, 2u);
            delete compress;
            EXPECT_EQ(hook.SizeMismatches(), 0u);
            break;
        }
        // Only k = 1 hits the compressor object itself. Every later k fails inside inflateInit or
        // deflateInit, whose memory error FromZlibResult sends to its default case.
        EXPECT_EQ(error.ErrorCode(), k == 1 ? eQvtError_OutOfMemory : eQvtError_CompressedData) << k;
        EXPECT_EQ(compress, nullptr) << k;
    }
}

TEST_F(CompressContext, BoundCoversEveryBlockBegun)
{
    CCompressContext context(1, 3, false);
    ASSERT_TRUE(context.IsntError());
    struct Case {
        uint32_t n, bound;
    };
    // A zlib bound of one block is 102400 + (102400 + 999) / 1000 + 12 = 102400 + 103 + 12 =
    // 102515. One byte and a full block each begin one block, 102401 begins two (205030), 0 begins
    // none, and the largest n reaches the cap.
    for (const Case c : {Case{0, 0}, Case{1, 102515}, Case{102400, 102515}, Case{102401, 205030},
                         Case{0xFFFFFFFFu, 0xFFFFFFFFu}})
        EXPECT_EQ(context.GetCompressBound(c.n), c.bound) << c.n;
}

TEST_F(CompressContext, KeepsTheErrorOfAnUnknownId)
{
    CCompressContext context(2, 3, false);
    // The failed Init leaves the id at 0 and its error in the context's own pair.
    EXPECT_EQ(context.ErrorCode(), eQvtError_CompressUnsupported);
    EXPECT_FALSE(context.IsInitialized());
    EXPECT_EQ(context.GetCompressId(), 0);
}

TEST_F(CompressContext, CompressesAndExpandsBlocks)
{
    CCompressContext context(1, 5, false);
    ASSERT_TRUE(context.IsntError());
    EXPECT_EQ(context.GetCompressId(), 1);
    const auto data = test::TextBytes(COMPRESS_BLOCK_SIZE, 31);
    std::vector<uint8_t> block(context.GetCompressBound(COMPRESS_BLOCK_SIZE));
    uint32_t blockLength = static_cast<uint32_t>(block.size());
    ASSERT_TRUE(context.Compress(block.data(), blockLength, data.data(), COMPRESS_BLOCK_SIZE).IsntError());
    // The text data is expected to shrink below half a block at level 5, which is zlib level 9.
    EXPECT_LT(blockLength, COMPRESS_BLOCK_SIZE / 2);

    std::vector<uint8_t> back(COMPRESS_BLOCK_SIZE);
    uint32_t backLength = COMPRESS_BLOCK_SIZE;
    ASSERT_TRUE(context.Uncompress(back.data(), backLength, block.data(), blockLength).IsntError());
    EXPECT_EQ(backLength, COMPRESS_BLOCK_SIZE);
    EXPECT_EQ(back, data);

    // One byte short, inflate cannot reach the stream end, and RunBlock turns that Z_OK into
    // Z_BUF_ERROR, so the result is BufferTooSmall.
    backLength = COMPRESS_BLOCK_SIZE - 1;
    EXPECT_EQ(context.Uncompress(back.data(), backLength, block.data(), blockLength).ErrorCode(),
              eQvtError_BufferTooSmall);
    // The test expects random bytes to fail as bad data, through FromZlibResult's default case.
    const auto random = test::RandomBytes(2000, 32);
    backLength = COMPRESS_BLOCK_SIZE;
    EXPECT_EQ(context.Uncompress(back.data(), backLength, random.data(), 2000).ErrorCode(),
              eQvtError_CompressedData);
}

// As the archive builder and extractor use it: reset, then pieces until the
// stream ends, member after member.
TEST_F(CompressContext, RunsStreamsOneAfterAnother)
{
    CCompressContext context(1, 3, true);
    ASSERT_TRUE(context.IsntError());
    for (uint32_t member = 0; member < 2; ++member) {
        const auto input = test::TextBytes(300000, 40 + member);
        // ResetStream resets both zlib streams, so each member and each direction starts fresh on
        // the same context.
        ASSERT_TRUE(context.ResetStream().IsntError());
        const auto packed = test::DriveStream(
            [&](auto&&... args) { return context.StreamCompress(args...); },
            [&] { return context.IsStreamEnd(); }, input, 4096, 65536);
        ASSERT_TRUE(packed.error.IsntError()) << member;
        EXPECT_TRUE(context.IsStreamEnd());

        ASSERT_TRUE(context.ResetStream().IsntError());
        const auto unpacked = test::DriveStream(
            [&](auto&&... args) { return context.StreamUncompress(args...); },
            [&] { return context.IsStreamEnd(); }, packed.output, 65536, 65536);
        ASSERT_TRUE(unpacked.error.IsntError()) << member;
        EXPECT_EQ(unpacked.output, input) << member;
    }
}

TEST_F(CompressContext, UninitLetsItStartAgain)
{
    CCompressContext context(1, 1, false);
    // Uninit puts the id back to 0, and Init may then run again with another level and mode.
    ASSERT_TRUE(context.Uninit().IsntError());
    EXPECT_FALSE(context.IsInitialized());
    EXPECT_EQ(context.GetCompressId(), 0);
    ASSERT_TRUE(context.Init(1, 2, true).IsntError());
    EXPECT_TRUE(context.IsInitialized());
    EXPECT_EQ(context.GetCompressId(), 1);
}

TEST_F(CompressContext, MisuseIsAProgrammingError)
{
    test::ScopedThrowingAsserts asserts;
    uint8_t buffer[16] = {1};
    uint32_t length = 0;

    // A default-constructed context has no compressor, so each of these calls asserts.
    CCompressContext idle;
    EXPECT_THROW(idle.GetCompressBound(1), test::AssertionFailure);
    EXPECT_THROW((void)idle.Uninit(), test::AssertionFailure);
    EXPECT_THROW(idle.IsStreamEnd(), test::AssertionFailure);

    CCompressContext context(1, 3, false);
    // Init on an initialised context asserts rather than replacing its compressor. The block call,
    // with a zero destination length and one buffer as both ends, is expected to assert too.
    EXPECT_THROW((void)context.Init(1, 3, false), test::AssertionFailure);
    EXPECT_THROW((void)context.Compress(buffer, length, buffer, 1), test::AssertionFailure);
}

} // namespace
} // namespace Qvt
