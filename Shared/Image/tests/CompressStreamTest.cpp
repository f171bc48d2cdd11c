// The compress stream: blocks stored whole and 4-byte aligned, each found
// through the index and inflated by the system's zlib to its source; reads
// that load each block once; and damaged indexes and blocks refused with
// their codes before anything runs off.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Shared/Image/QvCompressStream.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtFileSetStream.h"
#include "Shared/Image/tests/ProbeStream.h"
#include "Shared/Image/tests/StreamTestSupport.h"
#include "TestSupport/MemoryHook.h"

namespace Qvt {
namespace {

using test::Bytes;
using test::CProbeStream;

constexpr uint32_t C = COMPRESS_BLOCK_SIZE;
constexpr int32_t kZip = 1;

// The system zlib's deflate of `bytes`.
Bytes ZlibCompress(const Bytes& bytes)
{
    uLongf length = compressBound(bytes.size());
    Bytes out(length);
    EXPECT_EQ(compress(out.data(), &length, bytes.data(), bytes.size()), Z_OK);
    out.resize(length);
    return out;
}

class CompressStream : public test::StreamTest {
protected:
    void SetUp() override
    {
        StreamTest::SetUp();
        mMountInfo = std::make_unique<CQvtFileCdromMountInfo>();
        mMountInfo->SetCompressAlgorithm(kZip);
        mMountInfo->SetCompressLevel(3);
        ASSERT_TRUE(mMountInfo->CreateCompressIndexInfoSet(&mIndex).IsntError());
    }

    void TearDown() override
    {
        mStream.reset();
        mMountInfo.reset();
        StreamTest::TearDown();
    }

    // The compress stream over a probe that keeps the compressed stream in
    // memory.
    void BuildInMemory(Bytes lowerBytes = {})
    {
        mProbe = new CProbeStream(mMountInfo.get(), std::move(lowerBytes));
        MakeStream(mProbe);
    }
    // The compress stream over a probe over the file-set stream of one data
    // file, "data0".
    void BuildOverFiles()
    {
        PlanFiles(*mMountInfo, {1 << 20});
        ASSERT_TRUE(mMountInfo->FileInfoSet().OpenFiles(CFILE_CREATE_ALWAYS).IsntError());
        mProbe = new CProbeStream(mMountInfo.get());
        mProbe->AttachLowerStream(new CQvtFileSetStream(mMountInfo.get(), 0));
        MakeStream(mProbe);
    }
    void MakeStream(CQvtStream* lower)
    {
        mStream.reset(new CQvCompressStream(mMountInfo.get()));
        ASSERT_TRUE(mStream->IsntError());
        mStream->AttachLowerStream(lower);
    }

    CErrorState ReadAt(uint64_t position, Bytes& out)
    {
        mStream->SetPosition(position);
        return mStream->Read(static_cast<uint32_t>(out.size()), out.data());
    }

    std::unique_ptr<CQvtFileCdromMountInfo> mMountInfo; // made once the platform factory exists
    CQvCompressIndexInfoSet* mIndex = nullptr; // owned by the mount info
    std::unique_ptr<CQvtStream> mStream;
    CProbeStream* mProbe = nullptr; // owned by the stack
};

TEST_F(CompressStream, StoresWholeAlignedBlocksThatZlibInflatesToTheSource)
{
    BuildOverFiles();
    const Bytes data = test::TextLikeBytes(2 * C + 45200, 1);
    ASSERT_TRUE(mStream->Write(static_cast<uint32_t>(data.size()), data.data()).IsntError());
    EXPECT_EQ(mStream->Position(), data.size());
    EXPECT_EQ(mStream->Length(), data.size());
    EXPECT_EQ(mMountInfo->UncompressedLength(), data.size());
    EXPECT_EQ(mProbe->CountCalls(true), 3u);

    Bytes source = data;
    source.resize(3 * C, 0); // the last block is padded with zeros
    const Bytes file = test::StreamTest::FileBytes("data0");
    uint64_t expectedPosition = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        uint64_t position, origin;
        uint32_t length;
        ASSERT_TRUE(mIndex->FindBlock(k * uint64_t{C} + 7, &position, &origin, &length).IsntError());
        EXPECT_EQ(origin, k * uint64_t{C});
        EXPECT_EQ(position, expectedPosition) << "blocks lie back to back";
        EXPECT_EQ(length % CQvCompressStream::kStoreAlignment, 0u) << "block " << k;
        ASSERT_LE(position + length, file.size());

        Bytes inflated(C);
        uLongf inflatedLength = C;
        ASSERT_EQ(uncompress(inflated.data(), &inflatedLength, file.data() + position, length), Z_OK);
        EXPECT_EQ(inflatedLength, C);
        EXPECT_TRUE(std::equal(inflated.begin(), inflated.end(), source.begin() + k * C)) << "block " << k;
        expectedPosition += length;
    }
    EXPECT_EQ(file.size(), expectedPosition);

    Bytes back(data.size());
    ASSERT_TRUE(ReadAt(0, back).IsntError());
    EXPECT_EQ(back, data);
}

TEST_F(CompressStream, EachBlockOfARequestIsLoadedOnceAndTheCachedOneNotAgain)
{
    BuildInMemory();
    const Bytes data = test::TextLikeBytes(3 * C, 2);
    ASSERT_TRUE(mStream->Write(3 * C, data.data()).IsntError());
    mProbe->ClearCalls();

    struct Case {
        uint64_t position;
        uint32_t length;
        size_t loads;
    };
    const Case cases[] = {
        {0, 10, 1},              // block 0
        {C - 10, 20, 1},         // starts in the cached block 0, ends in block 1
        {C + 20, 10, 0},         // inside the cached block 1
        {C - 5, 10, 1},          // ends in cached block 1, starts in block 0
        {10, 2 * C + 10, 2},     // starts in cached block 0, then blocks 1 and 2
        {0, 3 * C, 2},           // ends in cached block 2: blocks 0 and 1
    };
    for (const Case& c : cases) {
        mProbe->ClearCalls();
        Bytes out(c.length);
        ASSERT_TRUE(ReadAt(c.position, out).IsntError());
        EXPECT_EQ(out, Bytes(data.begin() + c.position, data.begin() + c.position + c.length));
        EXPECT_EQ(mProbe->CountCalls(false), c.loads) << "read at " << c.position;
        EXPECT_EQ(mStream->Position(), c.position + c.length);
    }
}

// Indexes and blocks as a damaged or crafted image could hold them.
TEST_F(CompressStream, DamagedBlocksAndIndexesFailWithTheirCodes)
{
    struct Case {
        const char* what;
        Bytes lowerBytes;
        uint32_t storedLength; // 0: the lower bytes' length
        int32_t expected;
        size_t lowerReads;
    };
    const Bytes garbage = test::RandomBytes(400, 3);
    const Bytes shortBlock = ZlibCompress(test::TextLikeBytes(1000, 4));
    const Bytes longBlock = ZlibCompress(test::TextLikeBytes(C + 1000, 5));
    const Case cases[] = {
        {"longer than any compressed block", Bytes(16), 8u << 20, eQvtError_ImageCorrupt, 0},
        {"inflates to less than a block", shortBlock, 0, eQvtError_ImageCorrupt, 1},
        {"inflates to more than a block", longBlock, 0, eQvtError_BufferTooSmall, 1},
        {"no deflate stream", garbage, 0, eQvtError_CompressedData, 1},
        {"beyond the lower stream", Bytes(16), 1000, eQvtError_EndOfStream, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mMountInfo->Clear();
        mMountInfo->SetCompressAlgorithm(kZip);
        mMountInfo->SetCompressLevel(3);
        ASSERT_TRUE(mMountInfo->CreateCompressIndexInfoSet(&mIndex).IsntError());
        const uint32_t stored = c.storedLength != 0 ? c.storedLength : static_cast<uint32_t>(c.lowerBytes.size());
        ASSERT_TRUE(mIndex->AppendBlock(0, stored).IsntError());
        BuildInMemory(c.lowerBytes);

        Bytes out(100);
        EXPECT_EQ(ReadAt(50, out).ErrorCode(), c.expected);
        EXPECT_EQ(mStream->Position(), 50u);
        EXPECT_EQ(mProbe->CountCalls(false), c.lowerReads);
        // Nothing was cached: the same read fails the same way again.
        EXPECT_EQ(ReadAt(50, out).ErrorCode(), c.expected);
    }
}

TEST_F(CompressStream, APositionNoIndexCoversIsTheEndOfTheStream)
{
    BuildInMemory();
    const Bytes data = test::TextLikeBytes(C, 6);
    ASSERT_TRUE(mStream->Write(C, data.data()).IsntError());
    Bytes out(20);
    EXPECT_EQ(ReadAt(C - 10, out).ErrorCode(), eQvtError_EndOfStream);
    EXPECT_EQ(mStream->Position(), C - 10);
    EXPECT_EQ(ReadAt(UINT64_MAX - 5, out).ErrorCode(), eQvtError_EndOfStream);
}

TEST_F(CompressStream, TheBlockCacheIsZeroWhenReleased)
{
    test::ScopedMemoryHook hook;
    BuildInMemory();
    const Bytes data = test::TextLikeBytes(C + 100, 7);
    ASSERT_TRUE(mStream->Write(static_cast<uint32_t>(data.size()), data.data()).IsntError());
    Bytes out(200);
    ASSERT_TRUE(ReadAt(C - 100, out).IsntError());
    mStream.reset();
    size_t caches = 0;
    for (const auto& block : hook.Freed()) {
        if (block.size == C) {
            ++caches;
            EXPECT_TRUE(block.IsZero());
        }
    }
    EXPECT_EQ(caches, 1u);
}

TEST_F(CompressStream, AWriteMustStartAtABlockBoundary)
{
    BuildInMemory();
    const Bytes data(10);
    test::ScopedThrowingAsserts asserts;
    mStream->SetPosition(C / 2);
    EXPECT_THROW((void)mStream->Write(10, data.data()), test::AssertionFailure);
}

} // namespace
} // namespace Qvt
