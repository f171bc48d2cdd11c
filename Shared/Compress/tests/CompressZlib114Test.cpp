/*
 * Tests CCompressZlib114 against the system zlib, which serves as the oracle. Blocks the class
 * compresses are inflated by zlib's uncompress, and zlib's compress makes the blocks the class
 * must uncompress. The BlockMode and StreamMode fixtures Init one compressor in the matching mode
 * before each test. Stream tests call ResetStream before each run and push data through
 * DriveStream, which feeds pieces and collects output until IsStreamEnd. Misuse tests rely on test
 * support that turns the class's assertions into exceptions.
 */
#include "Shared/Compress/CompressZlib114.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "Shared/Compress/tests/CompressTestData.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::RandomBytes;
using test::TextBytes;

// zlib's own one-shot inflate, as the oracle for our output.
std::vector<uint8_t> ZlibInflate(const std::vector<uint8_t>& compressed, size_t size)
{
    // out starts at the expected size; uncompress sets length to the bytes it wrote, and the
    // resize trims to that. On failure the EXPECT records it, but the function still returns
    // whatever was written.
    std::vector<uint8_t> out(size);
    uLongf length = size;
    EXPECT_EQ(::uncompress(out.data(), &length, compressed.data(), compressed.size()), Z_OK);
    out.resize(length);
    return out;
}

std::vector<uint8_t> ZlibDeflate(const std::vector<uint8_t>& data)
{
    // compressBound is zlib's worst case for this size, so compress cannot fail for lack of space.
    // The result is a zlib-wrapped stream: header, deflate data and Adler-32 trailer.
    std::vector<uint8_t> out(::compressBound(data.size()));
    uLongf length = out.size();
    EXPECT_EQ(::compress(out.data(), &length, data.data(), data.size()), Z_OK);
    out.resize(length);
    return out;
}

class BlockMode : public testing::Test {
protected:
    // Level 3 in block mode; the second argument selects stream mode, as InitAndUninitSetTheFlags
    // shows.
    void SetUp() override { ASSERT_TRUE(mZip.Init(3, false).IsntError()); }

    CErrorState Compress(const std::vector<uint8_t>& data, std::vector<uint8_t>& out)
    {
        // length goes in as the capacity and comes back as the bytes written. The resize happens
        // only on success, so after an error out keeps its full size.
        uint32_t length = static_cast<uint32_t>(out.size());
        const CErrorState error = mZip.Compress(out.data(), length, data.data(), static_cast<uint32_t>(data.size()));
        if (error.IsntError())
            out.resize(length);
        return error;
    }

    CErrorState Uncompress(const std::vector<uint8_t>& block, std::vector<uint8_t>& out)
    {
        uint32_t length = static_cast<uint32_t>(out.size());
        const CErrorState error = mZip.Uncompress(out.data(), length, block.data(), static_cast<uint32_t>(block.size()));
        if (error.IsntError())
            out.resize(length);
        return error;
    }

    // One object serves every call in a test; BadBlocksGiveErrorCodes relies on it staying usable
    // after errors.
    CCompressZlib114 mZip;
};

TEST(CompressZlib114, BoundIsComputedWithoutWrapping)
{
    const CCompressZlib114 zip;
    struct Case {
        uint32_t n, bound;
    };
    // The table pins exact bounds, e.g. 0 gives 12 and 1000 gives 1013. Near the top of the u32
    // range the bound must clamp to 0xFFFFFFFF instead of wrapping to a small value.
    for (const Case c : {Case{0, 12}, Case{1, 14}, Case{1000, 1013}, Case{1001, 1015}, Case{102400, 102515},
                         Case{0xFFF00000u, 0xFFFFFFFFu}, Case{0xFFFFFFFFu, 0xFFFFFFFFu}})
        EXPECT_EQ(zip.GetCompressBound(c.n), c.bound) << c.n;
}

TEST(CompressZlib114, InitAndUninitSetTheFlags)
{
    CCompressZlib114 zip;
    EXPECT_FALSE(zip.IsInitialized());
    // Before any Init the level reads as 3 and the stream-end flag is already set.
    EXPECT_EQ(zip.GetLevel(), 3);
    EXPECT_TRUE(zip.IsStreamEnd());

    ASSERT_TRUE(zip.Init(5, true).IsntError());
    EXPECT_TRUE(zip.IsInitialized());
    EXPECT_EQ(zip.GetLevel(), 5);
    EXPECT_TRUE(zip.IsStreamMode());
    EXPECT_TRUE(zip.IsStreamEnd());

    // A second Init starts over in the new mode.
    ASSERT_TRUE(zip.Init(1, false).IsntError());
    EXPECT_EQ(zip.GetLevel(), 1);
    EXPECT_FALSE(zip.IsStreamMode());

    EXPECT_TRUE(zip.Uninit().IsntError());
    EXPECT_FALSE(zip.IsInitialized());
    // Uninit puts the level back to its default of 3.
    EXPECT_EQ(zip.GetLevel(), 3);
    EXPECT_FALSE(zip.IsStreamMode());
}

TEST(CompressZlib114, InitAfterAnUnfinishedStreamSucceeds)
{
    CCompressZlib114 zip;
    ASSERT_TRUE(zip.Init(3, true).IsntError());
    const auto data = TextBytes(50000, 7);
    std::vector<uint8_t> out(64);
    uint32_t written = 0;
    const uint8_t* source = data.data();
    uint32_t left = static_cast<uint32_t>(data.size());
    // finish is false, so the stream stays open; the Init that follows must drop it and set the
    // stream-end flag again.
    ASSERT_TRUE(zip.StreamCompress(out.data(), 64, written, source, left, false).IsntError());
    EXPECT_FALSE(zip.IsStreamEnd());

    EXPECT_TRUE(zip.Init(3, false).IsntError());
    EXPECT_TRUE(zip.IsStreamEnd());
}

TEST_F(BlockMode, ZerosFitTheBoundButNotTenBytes)
{
    const std::vector<uint8_t> zeros(102400, 0);
    // For 102400 bytes the bound is 102515, per the bound table.
    std::vector<uint8_t> out(mZip.GetCompressBound(102400));
    ASSERT_TRUE(Compress(zeros, out).IsntError());
    EXPECT_EQ(ZlibInflate(out, zeros.size()), zeros);

    std::vector<uint8_t> tiny(10);
    // The 10-byte buffer is too small for the compressed zeros, and the failure must come back as
    // an error code.
    EXPECT_EQ(Compress(zeros, tiny).ErrorCode(), eQvtError_BufferTooSmall);
}

TEST_F(BlockMode, RoundTripsThroughZlib)
{
    // Compressible text, incompressible bytes and a single byte, each checked in both directions.
    for (const auto& data : {TextBytes(102400, 1), RandomBytes(5000, 2), std::vector<uint8_t>{42}}) {
        std::vector<uint8_t> block(mZip.GetCompressBound(static_cast<uint32_t>(data.size())));
        ASSERT_TRUE(Compress(data, block).IsntError());
        EXPECT_EQ(ZlibInflate(block, data.size()), data);

        std::vector<uint8_t> back(data.size());
        ASSERT_TRUE(Uncompress(ZlibDeflate(data), back).IsntError());
        EXPECT_EQ(back, data);
    }
}

// Blocks come from image files: whatever they hold gives an error code, and
// nothing is written past the output buffer (ASan watches the exact sizes).
TEST_F(BlockMode, BadBlocksGiveErrorCodes)
{
    const auto data = TextBytes(30000, 3);
    const auto good = ZlibDeflate(data);
    auto corrupt = good;
    // Flips one byte in the middle of the deflate data.
    corrupt[corrupt.size() / 2] ^= 0xFF;
    auto badCheck = good;
    // The last byte belongs to the Adler-32 trailer, so the data inflates but the check fails.
    badCheck.back() ^= 0x01;
    auto badHeader = good;
    // Byte 1 is the zlib header's flag byte; flipping a bit breaks the header's multiple-of-31
    // check.
    badHeader[1] ^= 0x01;
    // Dropping 40 bytes loses the trailer and the end of the deflate data, so input runs out
    // before the output is complete. The table expects that to report BufferTooSmall, not
    // CompressedData.
    const std::vector<uint8_t> truncated(good.begin(), good.end() - 40);

    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        size_t capacity;
        int32_t code;
    };
    const Case cases[] = {
        {"output smaller than the data", good, data.size() - 1, eQvtError_BufferTooSmall},
        {"truncated block", truncated, data.size(), eQvtError_BufferTooSmall},
        {"random bytes", RandomBytes(4000, 9), data.size(), eQvtError_CompressedData},
        {"corrupt data", corrupt, data.size(), eQvtError_CompressedData},
        {"wrong check value", badCheck, data.size(), eQvtError_CompressedData},
        {"bad header", badHeader, data.size(), eQvtError_CompressedData},
        {"empty block", {}, data.size(), eQvtError_CompressedData},
    };
    for (const Case& c : cases) {
        // The output is sized exactly to the capacity, so any write past it is caught.
        std::vector<uint8_t> out(c.capacity);
        EXPECT_EQ(Uncompress(c.block, out).ErrorCode(), c.code) << c.what;
    }
    // The compressor is still good for the next block.
    std::vector<uint8_t> out(data.size());
    ASSERT_TRUE(Uncompress(good, out).IsntError());
    EXPECT_EQ(out, data);
}

// The bound was drawn up for another zlib; the one installed here must keep
// to it at every level, for input that does not compress at all.
TEST(CompressZlib114, IncompressibleInputStaysWithinTheBoundAtEveryLevel)
{
    std::vector<uint32_t> sizes;
    // Covers every size from 1 to 1024, plus sizes on either side of 4K, 16K, 32K and 64K, up to
    // the full 102400-byte buffer.
    for (uint32_t n = 1; n <= 1024; ++n)
        sizes.push_back(n);
    for (uint32_t n : {1500u, 4095u, 4096u, 4097u, 16383u, 16384u, 16385u, 32768u, 65535u, 65536u,
                       65537u, 99999u, 102399u, 102400u})
        sizes.push_back(n);
    const auto random = RandomBytes(102400, 5);
    // Level 0 stores the data without compressing it, which gives the largest output relative to
    // the input.
    for (int32_t level = 0; level <= 5; ++level) {
        CCompressZlib114 zip;
        ASSERT_TRUE(zip.Init(level, false).IsntError());
        for (uint32_t n : sizes) {
            std::vector<uint8_t> out(zip.GetCompressBound(n));
            uint32_t length = static_cast<uint32_t>(out.size());
            // The capacity is exactly the bound, so any overshoot fails the call.
            ASSERT_TRUE(zip.Compress(out.data(), length, random.data(), n).IsntError())
                << "level " << level << ", " << n << " bytes";
        }
    }
}

class StreamMode : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mZip.Init(3, true).IsntError()); }

    test::StreamRun Deflate(const std::vector<uint8_t>& input, size_t piece, size_t outCapacity)
    {
        // The arguments are passed on as lvalues, so the call can update the driver's written,
        // source and left in place.
        return test::DriveStream(
            [this](auto&&... args) { return mZip.StreamCompress(args...); },
            [this] { return mZip.IsStreamEnd(); }, input, piece, outCapacity);
    }

    test::StreamRun Inflate(const std::vector<uint8_t>& input, size_t piece, size_t outCapacity)
    {
        return test::DriveStream(
            [this](auto&&... args) { return mZip.StreamUncompress(args...); },
            [this] { return mZip.IsStreamEnd(); }, input, piece, outCapacity);
    }

    CCompressZlib114 mZip;
};

TEST_F(StreamMode, PiecesWithTheFinishFlagOnTheLastMakeOneStream)
{
    const auto input = TextBytes(300000, 11);
    for (int round = 0; round < 2; ++round) {
        // Two rounds on one object show that a finished stream can be reset and run again.
        ASSERT_TRUE(mZip.ResetStream().IsntError());
        // 300000 bytes in 4096-byte pieces make 74 calls with input, the last holding 992 bytes
        // and the finish flag.
        const auto run = Deflate(input, 4096, 4096);
        ASSERT_TRUE(run.error.IsntError()) << "round " << round;
        EXPECT_TRUE(mZip.IsStreamEnd());
        EXPECT_EQ(ZlibInflate(run.output, input.size()), input) << "round " << round;
    }
}

TEST_F(StreamMode, InflatesInPiecesOfAnySize)
{
    const auto input = TextBytes(300000, 12);
    const auto compressed = ZlibDeflate(input);
    struct Case {
        size_t piece, outCapacity;
    };
    // The last: the whole stream in one piece, asked to finish, comes out in
    // many 65536-byte calls, as the archive extractor reads it.
    for (const Case c : {Case{1, 4096}, Case{4096, 1}, Case{4096, 65536}, Case{compressed.size(), 65536}}) {
        ASSERT_TRUE(mZip.ResetStream().IsntError());
        const auto run = Inflate(compressed, c.piece, c.outCapacity);
        ASSERT_TRUE(run.error.IsntError()) << c.piece << "/" << c.outCapacity;
        EXPECT_TRUE(mZip.IsStreamEnd());
        EXPECT_EQ(run.output, input) << c.piece << "/" << c.outCapacity;
    }
}

TEST_F(StreamMode, BadStreamsEndInAnErrorNeverInSuccess)
{
    const auto input = TextBytes(100000, 13);
    const auto good = ZlibDeflate(input);
    const std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    auto corrupt = good;
    corrupt[good.size() / 3] ^= 0x55;

    ASSERT_TRUE(mZip.ResetStream().IsntError());
    // The finish flag comes with the last half-stream piece, and then input runs out; the driver
    // stops at the first error, so stream end is never reached.
    EXPECT_EQ(Inflate(truncated, 4096, 65536).error.ErrorCode(), eQvtError_BufferTooSmall);
    EXPECT_FALSE(mZip.IsStreamEnd());

    ASSERT_TRUE(mZip.ResetStream().IsntError());
    // The corrupted byte must be reported as bad data.
    EXPECT_EQ(Inflate(corrupt, 4096, 65536).error.ErrorCode(), eQvtError_CompressedData);
    EXPECT_FALSE(mZip.IsStreamEnd());
}

TEST_F(StreamMode, ACallWithoutOutputSpaceMakesNoProgress)
{
    const auto input = TextBytes(1000, 14);
    const uint8_t* source = input.data();
    uint32_t left = static_cast<uint32_t>(input.size());
    uint8_t out[1];
    // Preset to 7 to show that the failing call resets written to 0.
    uint32_t written = 7;
    // A capacity of 0 must fail without consuming input, so source and left stay as they were.
    EXPECT_EQ(mZip.StreamCompress(out, 0, written, source, left, true).ErrorCode(), eQvtError_BufferTooSmall);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(source, input.data());
    EXPECT_EQ(left, input.size());
}

TEST(CompressZlib114, MisuseIsAProgrammingError)
{
    // While this object lives, a failed assertion throws test::AssertionFailure instead of
    // stopping the run.
    test::ScopedThrowingAsserts asserts;
    uint8_t buffer[64] = {1};
    uint32_t length = sizeof buffer;
    const uint8_t* source = buffer;
    uint32_t left = 1;
    uint32_t written = 0;

    CCompressZlib114 zip;
    // Compress and Uninit on an object that was never initialized.
    EXPECT_THROW((void)zip.Compress(buffer, length, buffer, 1), test::AssertionFailure);
    EXPECT_THROW((void)zip.Uninit(), test::AssertionFailure);

    ASSERT_TRUE(zip.Init(3, false).IsntError());
    // A zero-length input, then a null destination.
    EXPECT_THROW((void)zip.Compress(buffer, length, buffer, 0), test::AssertionFailure);
    EXPECT_THROW((void)zip.Compress(nullptr, length, buffer, 1), test::AssertionFailure);
    // Stream calls on a block-mode object.
    EXPECT_THROW((void)zip.StreamCompress(buffer, 64, written, source, left, true), test::AssertionFailure);
    EXPECT_THROW((void)zip.ResetStream(), test::AssertionFailure);

    ASSERT_TRUE(zip.Init(3, true).IsntError());
    // A block call on a stream-mode object, then a stream call with a null source.
    EXPECT_THROW((void)zip.Uncompress(buffer, length, buffer, 1), test::AssertionFailure);
    source = nullptr;
    EXPECT_THROW((void)zip.StreamUncompress(buffer, 64, written, source, left, true), test::AssertionFailure);
}

} // namespace
} // namespace Qvt
