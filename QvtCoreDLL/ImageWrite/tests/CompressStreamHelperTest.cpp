// The compress stream helper and its adapter for the ISO builder: pieces of
// any size become whole blocks, written from the caller's memory where they
// lie there, the short last block only at Flush; a failing stream reaches the
// builder's caller as the same pair, and leaves the helper consistent.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "QvtCoreDLL/ImageWrite/CompressStreamAdapter.h"
#include "QvtCoreDLL/ImageWrite/QvCompressStreamHelper.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/QvCompressStream.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/tests/ProbeStream.h"
#include "Shared/Image/tests/StreamTestSupport.h"

namespace Qvt {
namespace {

using test::Bytes;
using test::CProbeStream;

constexpr uint32_t C = COMPRESS_BLOCK_SIZE;

class CompressStreamHelper : public test::StreamTest {
protected:
    void SetUp() override
    {
        StreamTest::SetUp();
        mMountInfo = std::make_unique<CQvtFileCdromMountInfo>();
        mProbe = std::make_unique<CProbeStream>(mMountInfo.get());
    }
    void TearDown() override
    {
        mProbe.reset();
        mMountInfo.reset();
        StreamTest::TearDown();
    }

    std::unique_ptr<CQvtFileCdromMountInfo> mMountInfo;
    // Keeps what it is given; the helper does not own it.
    std::unique_ptr<CProbeStream> mProbe;
};

TEST_F(CompressStreamHelper, FiftySectorsMakeOneBlockWrite)
{
    CQvCompressStreamHelper helper(mProbe.get());
    ASSERT_TRUE(helper.IsntError());
    const Bytes data = test::RandomBytes(50 * 2048, 1);
    for (uint32_t i = 0; i < 50; ++i)
        ASSERT_TRUE(helper.Write(2048, data.data() + i * 2048).IsntError());
    ASSERT_EQ(mProbe->Calls().size(), 1u);
    EXPECT_EQ(mProbe->Calls()[0].length, C);
    EXPECT_EQ(helper.BufferDataLength(), 0u);
    EXPECT_EQ(mProbe->Bytes(), data);

    EXPECT_TRUE(helper.Flush().IsntError());
    EXPECT_EQ(mProbe->Calls().size(), 1u) << "nothing waits, nothing is written";
}

TEST_F(CompressStreamHelper, WholeBlocksGoStraightFromTheCallersMemory)
{
    CQvCompressStreamHelper helper(mProbe.get());
    const Bytes data = test::RandomBytes(2 * C + 45200, 2);
    ASSERT_TRUE(helper.Write(static_cast<uint32_t>(data.size()), data.data()).IsntError());
    ASSERT_EQ(mProbe->Calls().size(), 2u);
    EXPECT_EQ(mProbe->Calls()[0].buffer, data.data());
    EXPECT_EQ(mProbe->Calls()[1].buffer, data.data() + C);
    EXPECT_EQ(helper.BufferDataLength(), 45200u);

    ASSERT_TRUE(helper.Flush().IsntError());
    ASSERT_EQ(mProbe->Calls().size(), 3u);
    EXPECT_EQ(mProbe->Calls()[2].length, 45200u);
    EXPECT_EQ(helper.BufferDataLength(), 0u);
    EXPECT_EQ(mProbe->Bytes(), data);
}

TEST_F(CompressStreamHelper, PiecesStraddlingABoundaryPassThroughTheBuffer)
{
    CQvCompressStreamHelper helper(mProbe.get());
    const Bytes data = test::RandomBytes(3 * C + 777, 3);
    // 1000 bytes wait; the next piece completes a block through the buffer,
    // then a whole block from the caller, and leaves a remainder.
    ASSERT_TRUE(helper.Write(1000, data.data()).IsntError());
    ASSERT_TRUE(helper.Write(2 * C + 500, data.data() + 1000).IsntError());
    ASSERT_EQ(mProbe->Calls().size(), 2u);
    EXPECT_NE(mProbe->Calls()[0].buffer, data.data() + 1000);
    EXPECT_EQ(mProbe->Calls()[1].buffer, data.data() + C);
    EXPECT_EQ(helper.BufferDataLength(), 1500u);
    ASSERT_TRUE(helper.Write(static_cast<uint32_t>(data.size() - 2 * C - 1500), data.data() + 2 * C + 1500)
                    .IsntError());
    ASSERT_TRUE(helper.Flush().IsntError());
    EXPECT_EQ(mProbe->Bytes(), data);
    for (size_t i = 0; i + 1 < mProbe->Calls().size(); ++i)
        EXPECT_EQ(mProbe->Calls()[i].length, C) << "only the last write is short";
}

TEST_F(CompressStreamHelper, AFailedWriteReachesTheBuildersCallerAndFlushStaysInTheBuffer)
{
    CQvCompressStreamHelper helper(mProbe.get());
    CCompressStreamAdapter adapter(&helper);
    EXPECT_EQ(adapter.Status(), 0);
    const Bytes data = test::RandomBytes(2 * C, 4);
    ASSERT_EQ(adapter.Write(data.data(), 2048), 2048u);

    const CErrorState failure(eQvtError_FileWrite, 28);
    mProbe->FailWhen([&](const CProbeStream::Call&) { return failure; });
    try {
        adapter.Write(data.data() + 2048, C);
        ADD_FAILURE() << "the failure must be thrown";
    } catch (const CComboError& error) {
        EXPECT_EQ(error.ErrorState(), failure);
    }
    // The count still tells the bytes the buffer holds from before.
    EXPECT_EQ(helper.BufferDataLength(), 2048u);

    mProbe->FailWhen({});
    mProbe->ClearCalls();
    ASSERT_TRUE(helper.Flush().IsntError());
    ASSERT_EQ(mProbe->Calls().size(), 1u);
    EXPECT_EQ(mProbe->Calls()[0].length, 2048u);
    EXPECT_EQ(mProbe->Bytes(), Bytes(data.begin(), data.begin() + 2048));
}

// The helper in front of a real compress stream: sectors of 2048 bytes, as
// the ISO builder writes them, become an image that reads back whole.
class CompressStreamHelperOverImage : public test::StreamTest {};

TEST_F(CompressStreamHelperOverImage, SectorsWrittenThroughTheAdapterReadBack)
{
    CQvtFileCdromMountInfo mountInfo;
    mountInfo.SetCompressAlgorithm(1);
    mountInfo.SetCompressLevel(1);
    CQvCompressIndexInfoSet* index;
    ASSERT_TRUE(mountInfo.CreateCompressIndexInfoSet(&index).IsntError());
    auto stream = std::make_unique<CQvCompressStream>(&mountInfo);
    ASSERT_TRUE(stream->IsntError());
    stream->AttachLowerStream(new CProbeStream(&mountInfo));

    const Bytes data = test::TextLikeBytes(123 * 2048, 5);
    {
        CQvCompressStreamHelper helper(stream.get());
        CCompressStreamAdapter adapter(&helper);
        for (uint32_t sector = 0; sector < 123; ++sector)
            ASSERT_EQ(adapter.Write(data.data() + sector * 2048, 2048), 2048u);
        ASSERT_TRUE(helper.Flush().IsntError());
    }
    EXPECT_EQ(stream->Length(), data.size());
    EXPECT_EQ(mountInfo.UncompressedLength(), data.size());

    Bytes back(data.size());
    stream->SetPosition(0);
    ASSERT_TRUE(stream->Read(static_cast<uint32_t>(back.size()), back.data()).IsntError());
    EXPECT_EQ(back, data);
}

} // namespace
} // namespace Qvt
