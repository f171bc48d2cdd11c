// The image factory: an image written through a creator's stack reads back
// through a stack over its exported and freshly imported mount info; the
// open flags follow a file disk's read-only flag; a failed open leaves no
// stack and no open file; a memory disk has no stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Compress/CompressContext.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/Image/tests/StreamTestSupport.h"
#include "TestSupport/MemoryHook.h"

namespace Qvt {
namespace {

using test::Bytes;

// Flags 24 as the image creators pass them: create or truncate.
constexpr uint32_t kCreatorFlags = CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS;
// Pins the OR of the two flags to the 24 the creators pass.
static_assert(kCreatorFlags == 24);
// Zero sets none of create, truncate or read-only, so the files must already exist.
constexpr uint32_t kOpenExisting = 0;

// An out pointer's value before the call, which a failure must replace.
CQvtStream* const kUntouched = reinterpret_cast<CQvtStream*>(uintptr_t{8});

// The CD images hold 2 blocks and a tail of CD data.
constexpr uint32_t kCdBytes = 2 * COMPRESS_BLOCK_SIZE + 45200;
// Sectors are 2048 bytes, rounded up as (n + 2047) / 2048; 45200 bytes alone would take 23
// sectors, 22 full ones and one holding 144 bytes.
constexpr uint32_t kCdSectors = (kCdBytes + 2047) / 2048;

// name becomes the suffix of a parameterized test's name, and a cipherId of NO_ALGORITHM makes
// KeyFor return no key.
struct ImageKind {
    const char* name;
    bool cdrom;
    int32_t cipherId;
    int32_t modeId;
};

class ImageFactory : public test::StreamTest {
protected:
    // A new mount info of the kind with two planned data files.
    std::unique_ptr<CQvtFileDeviceMountInfo> NewMountInfo(const ImageKind& kind)
    {
        std::unique_ptr<CQvtFileDeviceMountInfo> mountInfo;
        // A CD gets compression algorithm 1 at level 5, an index info set and one data track of
        // kCdSectors; a disk gets none of these.
        if (kind.cdrom) {
            auto* cdrom = new CQvtFileCdromMountInfo;
            cdrom->SetCompressAlgorithm(1);
            cdrom->SetCompressLevel(5);
            CQvCompressIndexInfoSet* index;
            EXPECT_TRUE(cdrom->CreateCompressIndexInfoSet(&index).IsntError());
            test::AddDataTrack(*cdrom, kCdSectors);
            mountInfo.reset(cdrom);
        } else {
            mountInfo.reset(new CQvtFileDiskMountInfo);
        }
        // Both kinds take the kind's cipher and mode and two planned data files, passed 4096 and 1
        // << 20.
        mountInfo->SetCipherAlgorithm(static_cast<uint32_t>(kind.cipherId));
        mountInfo->SetCipherMode(static_cast<uint32_t>(kind.modeId));
        PlanFiles(*mountInfo, {4096, 1 << 20});
        return mountInfo;
    }

    Bytes KeyFor(const ImageKind& kind)
    {
        // No cipher means no key, and CreateStream then passes nullptr with length 0.
        if (kind.cipherId == NO_ALGORITHM)
            return {};
        // 128 key bytes and a 16-byte IV from seeds 31 and 32, exported for the kind's algorithm
        // and mode.
        return test::KeyExport(kind.cipherId, kind.modeId, test::RandomBytes(128, 31), test::RandomBytes(16, 32));
    }

    static CErrorState CreateStream(const Bytes& key, CQvtDeviceMountInfo* mountInfo, CQvtStream** stream,
                                    uint32_t openFlags, bool skipOpen = false)
    {
        // An empty key becomes nullptr, so key-less kinds never pass data() of an empty vector.
        return CImageFactory::Instance()->CreateImageStream(key.empty() ? nullptr : key.data(),
                                                            static_cast<uint32_t>(key.size()), mountInfo,
                                                            stream, openFlags, skipOpen);
    }

    // Writes `data` as a creator does, trims the data files and returns the
    // stored mount info.
    Bytes CreateImage(const ImageKind& kind, const Bytes& key, const Bytes& data)
    {
        std::unique_ptr<CQvtFileDeviceMountInfo> mountInfo = NewMountInfo(kind);
        CQvtStream* stream = nullptr;
        // Creator flags create or truncate, so the new stream starts at length 0 whatever an
        // earlier case left on disk.
        EXPECT_TRUE(CreateStream(key, mountInfo.get(), &stream, kCreatorFlags).IsntError());
        if (stream == nullptr)
            return {};
        EXPECT_TRUE(mountInfo->FileObject().IsOpened());
        EXPECT_EQ(stream->Length(), 0u);
        EXPECT_TRUE(stream->Write(static_cast<uint32_t>(data.size()), data.data()).IsntError());
        EXPECT_TRUE(stream->Flush().IsntError());
        // The stream is flushed and deleted before the data files are trimmed to the stream's
        // size.
        delete stream;
        EXPECT_TRUE(mountInfo->FileInfoSet().TrimToStreamSize().IsntError());

        CQvtMountInfo holder;
        // The holder only borrows the mount info for export; DetachMountInfo must hand back the
        // same object, which the unique_ptr still owns and frees.
        holder.AttachMountInfo(mountInfo.get());
        Bytes blob(holder.GetSizeForExport());
        uint32_t used = 0;
        EXPECT_TRUE(holder.Export(blob.data(), static_cast<uint32_t>(blob.size()), used).IsntError());
        EXPECT_EQ(holder.DetachMountInfo(), mountInfo.get());
        return blob;
    }

    // A fresh holder with the blob imported.
    static std::unique_ptr<CQvtMountInfo> Import(const Bytes& blob)
    {
        auto holder = std::make_unique<CQvtMountInfo>();
        uint32_t used = 0;
        EXPECT_TRUE(holder->Import(blob.data(), static_cast<uint32_t>(blob.size()), used).IsntError());
        return holder;
    }
};

class ImageFactoryRoundTrip : public ImageFactory, public testing::WithParamInterface<ImageKind> {};

TEST_P(ImageFactoryRoundTrip, AnImageWrittenThroughACreatorsStackReadsBackFromItsImportedMountInfo)
{
    const ImageKind& kind = GetParam();
    const Bytes key = KeyFor(kind);
    // CDs get kCdBytes of text-like bytes; disks get 300000 random bytes, more than the 4096
    // planned for the first file.
    const Bytes data = kind.cdrom ? test::TextLikeBytes(kCdBytes, 33)
                                  : test::RandomBytes(300000, 34);
    const Bytes blob = CreateImage(kind, key, data);
    ASSERT_FALSE(blob.empty());
    EXPECT_FALSE(FileBytes("data1").empty()) << "the data reach the second data file";

    std::unique_ptr<CQvtMountInfo> holder = Import(blob);
    CQvtDeviceMountInfo* mountInfo = holder->DeviceMountInfo();
    ASSERT_NE(mountInfo, nullptr);
    CQvtStream* raw = nullptr;
    // Opens the existing files through the imported mount info without truncating them, so the
    // length is what was written.
    ASSERT_TRUE(CreateStream(key, mountInfo, &raw, kOpenExisting).IsntError());
    std::unique_ptr<CQvtStream> stream(raw);
    EXPECT_TRUE(mountInfo->FileObject().IsOpened());
    EXPECT_EQ(stream->Length(), data.size());

    Bytes back(data.size());
    ASSERT_TRUE(stream->Read(static_cast<uint32_t>(back.size()), back.data()).IsntError());
    EXPECT_EQ(back, data);
    // And a piece from the middle, across the data files' boundary below.
    Bytes piece(5000);
    // For a disk, 300000 / 3 = 100000, so bytes 100000 to 104999 are read.
    stream->SetPosition(data.size() / 3);
    ASSERT_TRUE(stream->Read(5000, piece.data()).IsntError());
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + data.size() / 3));
}

// Two file disks and two compressed CDs, each with and without a cipher; the lambda names each
// test by its kind.
INSTANTIATE_TEST_SUITE_P(Kinds, ImageFactoryRoundTrip,
                         testing::Values(ImageKind{"FileDiskAesCbc", false, AES_ALGORITHM, CBC_MODE},
                                         ImageKind{"FileDiskWithoutCipher", false, NO_ALGORITHM, ECB_MODE},
                                         ImageKind{"CompressedCdBlowfishOfb", true, BLOWFISH_ALGORITHM, OFB_MODE},
                                         ImageKind{"CompressedCdWithoutCipher", true, NO_ALGORITHM, ECB_MODE}),
                         [](const testing::TestParamInfo<ImageKind>& info) { return info.param.name; });

TEST_F(ImageFactory, AFileDisksReadOnlyFlagDecidesTheReadOnlyOpenBit)
{
    const ImageKind kind{"disk", false, RC6_ALGORITHM, CFB_MODE};
    const Bytes key = KeyFor(kind);
    const Bytes blob = CreateImage(kind, key, test::RandomBytes(4096, 35));

    struct Case {
        bool readOnly;
        uint32_t openFlags;
        bool writable;
    };
    // Write succeeds exactly when the mount info is not read-only, whatever the open flags say:
    // the mount info's flag overrides CFILE_READ_ONLY both ways.
    for (const Case c : {Case{true, kOpenExisting, false}, Case{false, CFILE_READ_ONLY, true},
                         Case{true, CFILE_READ_ONLY, false}, Case{false, kOpenExisting, true}}) {
        SCOPED_TRACE(testing::Message() << "read-only " << c.readOnly << ", flags " << c.openFlags);
        // A fresh import per case, so one case's SetReadOnly never reaches the next.
        std::unique_ptr<CQvtMountInfo> holder = Import(blob);
        auto* mountInfo = static_cast<CQvtFileDiskMountInfo*>(holder->DeviceMountInfo());
        mountInfo->SetReadOnly(c.readOnly);
        CQvtStream* raw = nullptr;
        ASSERT_TRUE(CreateStream(key, mountInfo, &raw, c.openFlags).IsntError());
        std::unique_ptr<CQvtStream> stream(raw);
        const Bytes sector = test::RandomBytes(512, 36);
        EXPECT_EQ(stream->Write(512, sector.data()).IsntError(), c.writable);
    }
}

TEST_F(ImageFactory, AMissingDataFileLeavesNoStackAndNoOpenFile)
{
    const ImageKind kind{"disk", false, AES_ALGORITHM, ECB_MODE};
    const Bytes key = KeyFor(kind);
    const Bytes blob = CreateImage(kind, key, test::RandomBytes(100000, 37));
    // The image is written with both data files, and only data1 is removed before reopening.
    std::filesystem::remove(HostPath("data1"));

    std::unique_ptr<CQvtMountInfo> holder = Import(blob);
    auto* mountInfo = static_cast<CQvtFileDeviceMountInfo*>(holder->DeviceMountInfo());
    CQvtStream* stream = kUntouched;
    // The open must fail with eQvtError_FileOpen, null the out pointer, and leave the control file
    // object and every data file slot up to MaxFileInfoCount closed.
    EXPECT_EQ(CreateStream(key, mountInfo, &stream, kOpenExisting).ErrorCode(), eQvtError_FileOpen);
    EXPECT_EQ(stream, nullptr);
    EXPECT_FALSE(mountInfo->FileObject().IsOpened());
    for (uint32_t i = 0; i < mountInfo->FileInfoSet().MaxFileInfoCount(); ++i)
        EXPECT_FALSE(mountInfo->FileInfoSet().GetFileInfo(i).IsOpened()) << "data file " << i;
}

TEST_F(ImageFactory, AMemoryDiskHasNoStack)
{
    CQvtMemDiskMountInfo mountInfo;
    CQvtStream* stream = kUntouched;
    // Memory disks are refused with eQvtError_InvalidArgument even with creator flags and no key,
    // and the out pointer is nulled.
    EXPECT_EQ(CreateStream({}, &mountInfo, &stream, kCreatorFlags).ErrorCode(), eQvtError_InvalidArgument);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(ImageFactory, RunningOutOfMemoryAnywhereLeavesNoStack)
{
    const ImageKind kind{"cd", true, CAST256_ALGORITHM, CBC_MODE};
    const Bytes key = KeyFor(kind);
    std::unique_ptr<CQvtFileDeviceMountInfo> mountInfo = NewMountInfo(kind);
    // k counts up from 1, failing allocation k of one creation on each pass. Once k passes the
    // number of allocations, nothing fails, the stream is made and the loop ends.
    for (uint32_t k = 1;; ++k) {
        CQvtStream* stream = kUntouched;
        CErrorState error;
        {
            // The hook's scope closes before the result is checked, so the test's own allocations
            // are not failed.
            test::ScopedMemoryHook hook;
            hook.FailAllocation(k);
            // skipOpen is true, so no files are opened while allocations fail, and the same mount
            // info serves every pass.
            error = CreateStream(key, mountInfo.get(), &stream, kCreatorFlags, true);
        }
        if (error.IsntError()) {
            ASSERT_NE(stream, nullptr);
            delete stream;
            // A success at k = 1 would mean no allocation was probed at all.
            EXPECT_GT(k, 1u);
            break;
        }
        EXPECT_EQ(stream, nullptr) << "allocation " << k;
    }
}

TEST_F(ImageFactory, AStackWithoutOpeningLeavesTheFilesClosed)
{
    const ImageKind kind{"cd", true, NO_ALGORITHM, ECB_MODE};
    std::unique_ptr<CQvtFileDeviceMountInfo> mountInfo = NewMountInfo(kind);
    CQvtStream* raw = nullptr;
    // skipOpen builds the stack but opens nothing: neither the control file object nor data file
    // 0, and data0 is not created on disk despite the creator flags.
    ASSERT_TRUE(CreateStream({}, mountInfo.get(), &raw, kCreatorFlags, true).IsntError());
    std::unique_ptr<CQvtStream> stream(raw);
    EXPECT_FALSE(mountInfo->FileObject().IsOpened());
    EXPECT_FALSE(mountInfo->FileInfoSet().GetFileInfo(0).IsOpened());
    EXPECT_FALSE(std::filesystem::exists(HostPath("data0")));
}

} // namespace
} // namespace Qvt
