// The builder writing through the compress helper's adapter, as the creator
// runs it: a failing image stream's error pair reaches the builder's caller
// unchanged, in the adapter's CComboError.
#include <gtest/gtest.h>

#include "QvtCoreDLL/ImageWrite/CompressStreamAdapter.h"
#include "QvtCoreDLL/ImageWrite/QvCompressStreamHelper.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoImageSupport.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt {
namespace {

// An image stream whose writes fail from the `failFrom`-th on (0 = the first).
class FailingStream final : public CQvtStream {
public:
    FailingStream(CQvtDeviceMountInfo* mountInfo, CErrorState failure, size_t failFrom)
        : CQvtStream(mountInfo, 0), mFailure(failure), mFailFrom(failFrom)
    {
    }
    CErrorState Read(uint32_t, void*) override { return mFailure; }
    CErrorState Write(uint32_t length, const void*) override
    {
        if (mWrites++ >= mFailFrom)
            return mFailure;
        SetPosition(Position() + length);
        return {};
    }
    size_t Writes() const { return mWrites; }

private:
    CErrorState mFailure;
    size_t mFailFrom;
    size_t mWrites = 0;
};

// The mount info an image stream serves needs the platform's file objects.
class IsoAdapterTest : public test::IsoImageTest {
protected:
    void SetUp() override { ASSERT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError()); }
    void TearDown() override { CCommonImpFactoryWin32::DestroyInstance(); }
};

TEST_F(IsoAdapterTest, AFailingImageStreamsPairPassesThroughTheBuilder)
{
    // 300 000 bytes of file data: the image spans four 102400-byte blocks;
    // the first block write fails, or the third.
    files.AddFile("/big.bin", 300000);
    const CErrorState failure(eQvtError_FileWrite, 112);
    for (const size_t failFrom : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(failFrom);
        IsoBuilderReset(seams);
        IsoAddPath("\\big.bin", "/big.bin");
        IsoBuildLayout();
        CQvtDeviceMountInfo mountInfo;
        FailingStream stream(&mountInfo, failure, failFrom);
        CQvCompressStreamHelper helper(&stream);
        ASSERT_TRUE(helper.IsntError());
        CCompressStreamAdapter adapter(&helper);
        try {
            IsoWriteImage(&adapter);
            ADD_FAILURE() << "the write succeeded";
        } catch (const CComboError& e) {
            EXPECT_EQ(e.ErrorState(), failure);
        }
        EXPECT_EQ(stream.Writes(), failFrom + 1);
        IsoBuilderFree();
    }
}

} // namespace
} // namespace Qvt
