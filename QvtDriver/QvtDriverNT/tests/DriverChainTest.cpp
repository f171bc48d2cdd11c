// The driver's image chain against images that the user-mode code made: the
// user-mode build writes each kind of image (and its control file) as the
// creators do, the driver's build imports the blob, builds its stack and
// reads the image back; what the driver writes, the user-mode stack reads.
// Data files move in whole sectors of their volume, a memory disk is
// formatted as the outside FAT tools expect, and a compressed CD image's
// index comes from its control file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Kernel/CallFaults.h"
#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/tests/Machine.h"
#include "QvtDriver/QvtDriverNT/tests/DriverChainSide.h"
#include "QvtDriver/QvtDriverNT/tests/IdentityFixture.h"
#include "Shared/Compress/CompressContext.h"
#include "Shared/Image/FatLayout.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/Image/tests/FatOracle.h"
#include "Shared/Image/tests/StreamTestSupport.h"

namespace Qvt {
namespace {

using test::Bytes;
using test::ExportBlob;
using DriverChain::CStack;

// Open flags for the user-mode stack when it writes a new image in the creator's way. Here only
// the compressed CD image uses them; reads back go through CFILE_READ_ONLY instead.
constexpr uint32_t kCreatorFlags = CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS;

// Prints a failed result as "code/system", for example "-99971/0". The message then shows both the
// image error and the NT status that came with it.
std::string Describe(const DriverChain::SResult& result)
{
    return std::to_string(result.code) + "/" + std::to_string(result.system);
}

// The expression is evaluated once into result_, so a call with side effects (an Open or a Write)
// is not repeated just to build the message. The do/while(0) lets the macro stand as one statement
// after an if.
#define EXPECT_DRIVER_OK(expr)                                                                                 \
    do {                                                                                                       \
        const DriverChain::SResult result_ = (expr);                                                           \
        EXPECT_TRUE(result_.Ok()) << #expr << " gave " << Describe(result_);                                  \
    } while (0)
// ASSERT_TRUE returns from the enclosing function, so this form only fits functions that return
// void, such as SetUp, test bodies and SetVolumeSectorSize. ReadInDriver returns Bytes and
// therefore uses the EXPECT form.
#define ASSERT_DRIVER_OK(expr)                                                                                 \
    do {                                                                                                       \
        const DriverChain::SResult result_ = (expr);                                                           \
        ASSERT_TRUE(result_.Ok()) << #expr << " gave " << Describe(result_);                                  \
    } while (0)

// Writes the value little-endian, low byte first: 0x10001 becomes 01 00 01 00. The caller must
// keep offset + 4 within the vector, since operator[] checks nothing.
void PutU32(Bytes& bytes, size_t offset, uint32_t value)
{
    // Each turn shifts by 8 * i and keeps the low byte through the cast to uint8_t.
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Images made and read back by the user-mode stack, as the creator and the
// mount road make and read them.
class UserModeImageTest : public test::StreamTest {
protected:
    // An empty key is passed as a null pointer with length 0, which is how a plain image asks for
    // no key. A key of any other length goes through with its size, even a short one, so the
    // factory itself decides whether the key is whole.
    static CErrorState CreateUserStream(const Bytes& key, CQvtDeviceMountInfo* mountInfo, CQvtStream** stream,
                                        uint32_t openFlags)
    {
        return CImageFactory::Instance()->CreateImageStream(key.empty() ? nullptr : key.data(),
                                                            static_cast<uint32_t>(key.size()), mountInfo,
                                                            stream, openFlags, false);
    }

    // A file disk of data files of `sizes`, filled with `data` through the
    // user-mode stack as the creator does; its blob.
    Bytes MakeFileDisk(const Bytes& key, int32_t cipherId, int32_t modeId, const std::vector<uint64_t>& sizes,
                       const Bytes& data)
    {
        // The cipher and mode are set on the record before the files are planned and written, so
        // the creator's stream is built with them.
        CQvtFileDiskMountInfo mountInfo;
        mountInfo.SetCipherAlgorithm(static_cast<uint32_t>(cipherId));
        mountInfo.SetCipherMode(static_cast<uint32_t>(modeId));
        // PlanFiles and WriteFileDisk come from the fixture base. Every test here that builds a
        // file disk gives data exactly the total of `sizes`.
        PlanFiles(mountInfo, sizes);
        return WriteFileDisk(mountInfo, key, data);
    }

    // The whole image as the user-mode stack reads it from `blob`.
    Bytes ReadInUserMode(const Bytes& blob, const Bytes& key)
    {
        // A fresh holder imports the blob, so what is checked is the blob as any later reader
        // would see it, not the mount info that made it.
        CQvtMountInfo holder;
        uint32_t used = 0;
        EXPECT_TRUE(holder.Import(blob.data(), static_cast<uint32_t>(blob.size()), used).IsntError());
        CQvtStream* stream = nullptr;
        // Read-only, so this check can never change the files it inspects.
        EXPECT_TRUE(CreateUserStream(key, holder.DeviceMountInfo(), &stream, CFILE_READ_ONLY).IsntError());
        // A failed creation gives an empty result. The caller's comparison with the expected bytes
        // then fails instead of dereferencing null.
        if (stream == nullptr)
            return {};
        // The whole length is read in one call. The cast to uint32_t holds because the images read
        // here are far below 4 GiB.
        Bytes data(stream->Length());
        EXPECT_TRUE(stream->Read(static_cast<uint32_t>(data.size()), data.data()).IsntError());
        // This function owns the stream the factory created, so it deletes it once the read is
        // done.
        delete stream;
        return data;
    }
};

// Each test has both builds at once: the user-mode factories from the base make and check images,
// and the driver build started in SetUp opens them.
class DriverChainTest : public UserModeImageTest {
protected:
    void SetUp() override
    {
        UserModeImageTest::SetUp();
        // Starts with the default sector size of 512. Tests that need another size call
        // SetVolumeSectorSize before opening any stack.
        ASSERT_DRIVER_OK(DriverChain::Start());
    }
    void TearDown() override
    {
        // Fault and counting hooks are cleared before Stop, so none installed by a test sees the
        // driver's shutdown calls or reaches the next test.
        Nt::Host::ClearCallFaults();
        // Teardown runs in the reverse order of SetUp: the driver build goes first, then the
        // user-mode base.
        DriverChain::Stop();
        UserModeImageTest::TearDown();
    }

    // The driver's volumes report sectors of this size from now.
    void SetVolumeSectorSize(uint32_t size)
    {
        // The sector size is fixed at Start, so changing it means stopping and starting the
        // driver's factories again. Stacks opened before this call belong to the old factories, so
        // the tests open theirs afterwards.
        DriverChain::Stop();
        ASSERT_DRIVER_OK(DriverChain::Start(size));
    }

    static Bytes ReadInDriver(CStack& stack)
    {
        // Sized from the driver's own Length, so a wrong length shows up as a size mismatch in the
        // caller's comparison.
        Bytes data(stack.Length());
        // The whole image is read in one request from position 0, crossing every data-file
        // boundary in a single call.
        EXPECT_DRIVER_OK(stack.Read(0, static_cast<uint32_t>(data.size()), data.data()));
        return data;
    }
};

// ---- File disks ---------------------------------------------------------------

struct CipherCase {
    // Becomes the gtest parameter suffix and the SCOPED_TRACE text. For the suffix it must stay
    // alphanumeric.
    const char* name;
    int32_t cipherId;
    int32_t modeId;
};

class DriverFileDisk : public DriverChainTest, public testing::WithParamInterface<CipherCase> {};

TEST_P(DriverFileDisk, ReadsWhatUserModeWroteAndUserModeReadsWhatItWrote)
{
    const CipherCase& c = GetParam();
    // A plain image gets no key. The others get a key export built for the case's cipher and mode.
    const Bytes key = c.cipherId == NO_ALGORITHM
                          ? Bytes{}
                          : test::KeyExport(c.cipherId, c.modeId, test::RandomBytes(128, 1), test::RandomBytes(16, 2));
    const Bytes data = test::RandomBytes(96 * 1024, 3);
    // The files hold 32 KiB and 64 KiB, together exactly the 96 KiB of data. The first boundary
    // therefore lies at 32768.
    const Bytes blob = MakeFileDisk(key, c.cipherId, c.modeId, {32 * 1024, 64 * 1024}, data);
    ASSERT_FALSE(blob.empty());

    std::unique_ptr<CStack> stack;
    // Passing false opens the files now, so the control file is already open when it is checked on
    // the next line.
    ASSERT_DRIVER_OK(CStack::Open(blob, key, false, stack));
    EXPECT_TRUE(stack->ControlFileOpen());
    EXPECT_EQ(ReadInDriver(*stack), data);
    // For a file disk the driver saves exactly the blob it imported. A compressed CD image,
    // further down, is saved shorter.
    EXPECT_EQ(stack->Export(), blob) << "the driver saves the blob it was given";

    // Unaligned pieces across the data files' boundary at 32 KiB.
    Bytes expected = data;
    const Bytes piece = test::RandomBytes(5000, 4);
    // The write starts at 32768 - 1234 = 31534 (302 bytes into a 512-byte sector) and runs 5000
    // bytes to 36534. That puts 1234 bytes in data0 and 3766 in data1, with both ends off sector
    // boundaries.
    ASSERT_DRIVER_OK(stack->Write(32 * 1024 - 1234, piece.data(), static_cast<uint32_t>(piece.size())));
    std::copy(piece.begin(), piece.end(), expected.begin() + 32 * 1024 - 1234);
    // The driver's stack is destroyed before the user-mode stack opens the same files to read them
    // back.
    stack.reset();
    EXPECT_EQ(ReadInUserMode(blob, key), expected);
}

// The three cases are one plain image and two ciphers with different modes. The lambda turns each
// case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(Ciphers, DriverFileDisk,
                         testing::Values(CipherCase{"Plain", NO_ALGORITHM, ECB_MODE},
                                         CipherCase{"AesCbc", AES_ALGORITHM, CBC_MODE},
                                         CipherCase{"BlowfishOfb", BLOWFISH_ALGORITHM, OFB_MODE}),
                         [](const testing::TestParamInfo<CipherCase>& info) { return info.param.name; });

TEST_F(DriverChainTest, AnEncryptedImageNeedsAWholeKeyAndAMissingDataFileFailsTheOpen)
{
    const Bytes key = test::KeyExport(AES_ALGORITHM, CBC_MODE, test::RandomBytes(128, 5), test::RandomBytes(16, 6));
    const Bytes blob = MakeFileDisk(key, AES_ALGORITHM, CBC_MODE, {8192}, test::RandomBytes(8192, 7));
    std::unique_ptr<CStack> stack;
    // Both an empty key and a key one byte short fail with BufferTooSmall before any file is
    // touched.
    EXPECT_EQ(CStack::Open(blob, {}, false, stack).code, eQvtError_BufferTooSmall);
    EXPECT_EQ(CStack::Open(blob, Bytes(key.begin(), key.end() - 1), false, stack).code, eQvtError_BufferTooSmall);
    // Checked after both refusals: a failed Open leaves the out-parameter null.
    EXPECT_EQ(stack, nullptr);

    // Removing the first data file after the blob is made shows that a missing file fails the open
    // itself and carries the NT status along.
    std::filesystem::remove(HostPath("data0"));
    const DriverChain::SResult missing = CStack::Open(blob, key, false, stack);
    EXPECT_EQ(missing.code, eQvtError_FileOpen);
    EXPECT_EQ(missing.system, 0xC0000034u) << "STATUS_OBJECT_NAME_NOT_FOUND";
    EXPECT_EQ(stack, nullptr);
}

TEST_F(DriverChainTest, AShortDataFileFailsTheReadThatMeetsItsEnd)
{
    const Bytes blob = MakeFileDisk({}, NO_ALGORITHM, ECB_MODE, {8192}, test::RandomBytes(8192, 8));
    // data0 is cut from 8192 to 4096 bytes, but the blob still says 8192. The open does not
    // notice, and the stream's length stays 8192.
    std::filesystem::resize_file(HostPath("data0"), 4096);
    std::unique_ptr<CStack> stack;
    ASSERT_DRIVER_OK(CStack::Open(blob, {}, false, stack));
    Bytes out(1024);
    // Bytes 3072 to 4095 end exactly at the file's new end, so this read still succeeds.
    EXPECT_DRIVER_OK(stack->Read(3072, 1024, out.data()));
    // From 4000 the read would run to 5024, past the file's end but inside the stream's 8192. The
    // failure is therefore FileRead, not EndOfStream.
    EXPECT_EQ(stack->Read(4000, 1024, out.data()).code, eQvtError_FileRead);
    // Wholly beyond the file yet inside the stream's length: again FileRead.
    EXPECT_EQ(stack->Read(5000, 100, out.data()).code, eQvtError_FileRead);
}

// ---- Data files in whole sectors ------------------------------------------------

// Counts the driver's reads and writes of the data files.
class SectorCounter {
public:
    // Each hook counts the matching calls and lets them run. The counter is created after the
    // stack's Open, so the open's own file reads are not counted.
    SectorCounter()
    {
        Nt::Host::FailCallsWhere(Nt::Host::ECall::ReadFile, Counter(mReads), 0);
        Nt::Host::FailCallsWhere(Nt::Host::ECall::WriteFile, Counter(mWrites), 0);
    }
    // Clears every call fault, including any a test set up alongside the counter.
    ~SectorCounter() { Nt::Host::ClearCallFaults(); }
    int Reads() const { return *mReads; }
    int Writes() const { return *mWrites; }
    // Zeroes both counts between the steps of a test, so each step is counted alone.
    void Reset() { *mReads = *mWrites = 0; }

private:
    // The count sits in a shared_ptr because the hook stores its own copy of the lambda, and that
    // copy must keep updating the same counter the object reads. It is atomic so the count stays
    // exact if the calls come from more than one thread.
    static std::function<bool(std::string_view)> Counter(const std::shared_ptr<std::atomic<int>>& count)
    {
        return [count](std::string_view name) {
            // Only the last component of the backslash-separated NT name is checked. If there is
            // no backslash, the whole name is.
            const size_t slash = name.find_last_of('\\');
            // Names starting with "data" count, so reads of the control file image.qvt do not.
            if (name.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with("data"))
                ++*count;
            // Returning false means the call is never failed, only counted.
            return false;
        };
    }
    std::shared_ptr<std::atomic<int>> mReads = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> mWrites = std::make_shared<std::atomic<int>>(0);
};

class DriverDataFiles : public DriverChainTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(DriverDataFiles, TransfersMoveWholeSectorsAndMergeThePartialOnes)
{
    const uint32_t sectorSize = GetParam();
    SetVolumeSectorSize(sectorSize);
    const uint32_t fileSize = 4 * sectorSize;
    // The two files hold four sectors each, 8 sectors in all, for either sector size.
    const Bytes data = test::RandomBytes(2 * fileSize, 9);
    const Bytes blob = MakeFileDisk({}, NO_ALGORITHM, ECB_MODE, {fileSize, fileSize}, data);
    std::unique_ptr<CStack> stack;
    ASSERT_DRIVER_OK(CStack::Open(blob, {}, false, stack));
    SectorCounter counter;

    // Head, one whole sector, tail: 1000 bytes at +100 for 512-byte sectors.
    const uint32_t length = 2 * sectorSize - 24;
    Bytes out(length);
    // With 512-byte sectors the 1000 bytes span sector 0 from byte 100, all of sector 1, and 76
    // bytes of sector 2. With 4096-byte sectors the read is 8168 bytes from 100 to 8267, with the
    // same shape. Either way there are three file reads.
    ASSERT_DRIVER_OK(stack->Read(100, length, out.data()));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 100));
    EXPECT_EQ(counter.Reads(), 3);
    EXPECT_EQ(counter.Writes(), 0);

    // Ten bytes inside one sector: that sector is read, merged and written once.
    counter.Reset();
    const Bytes ten = test::RandomBytes(10, 10);
    // Ten bytes at 100 fall inside sector 0 for both sizes. The sector is read, the ten bytes are
    // merged into it, and it is written back whole.
    ASSERT_DRIVER_OK(stack->Write(100, ten.data(), 10));
    EXPECT_EQ(counter.Reads(), 1);
    EXPECT_EQ(counter.Writes(), 1);
    Bytes expected0(data.begin(), data.begin() + fileSize);
    std::copy(ten.begin(), ten.end(), expected0.begin() + 100);
    // The bytes of data0 outside 100..109 must match what the creator wrote, proving the merge
    // kept the rest of the sector.
    EXPECT_EQ(FileBytes("data0"), expected0) << "the bytes around the ten stay as they were";

    // A write across both data files: a partial sector at the end of the
    // first file, a partial one at the start of the second.
    counter.Reset();
    const Bytes across = test::RandomBytes(300, 11);
    // Starting at fileSize - 100, the 300 bytes put 100 bytes at the end of data0's last sector
    // and 200 at the start of data1's first. That is one partial sector per file, and each takes
    // one read and one write.
    ASSERT_DRIVER_OK(stack->Write(fileSize - 100, across.data(), 300));
    EXPECT_EQ(counter.Reads(), 2);
    EXPECT_EQ(counter.Writes(), 2);
    // expected0 still carries the ten bytes written at 100 earlier, because it is updated in
    // place.
    std::copy(across.begin(), across.begin() + 100, expected0.end() - 100);
    Bytes expected1(data.begin() + fileSize, data.end());
    std::copy(across.begin() + 100, across.end(), expected1.begin());
    EXPECT_EQ(FileBytes("data0"), expected0);
    EXPECT_EQ(FileBytes("data1"), expected1);

    // Whole sectors go straight through.
    counter.Reset();
    Bytes whole(2 * sectorSize);
    // Sectors 1 and 2 of data0 are aligned and lie in one file. They come back in a single
    // ReadFile, not one per sector and not merged.
    ASSERT_DRIVER_OK(stack->Read(sectorSize, 2 * sectorSize, whole.data()));
    EXPECT_EQ(counter.Reads(), 1);
}

// Tests are named Sectors512 and Sectors4096, after the sector size.
INSTANTIATE_TEST_SUITE_P(SectorSizes, DriverDataFiles, testing::Values(512u, 4096u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Sectors" + std::to_string(info.param);
                         });

TEST_F(DriverChainTest, AVolumeThatCannotTellItsSectorSizeCountsAs512)
{
    // 0 starts an ASPI layer whose drives cannot report a sector size.
    SetVolumeSectorSize(0);
    const Bytes data = test::RandomBytes(4096, 12);
    const Bytes blob = MakeFileDisk({}, NO_ALGORITHM, ECB_MODE, {4096}, data);
    std::unique_ptr<CStack> stack;
    ASSERT_DRIVER_OK(CStack::Open(blob, {}, false, stack));
    SectorCounter counter;
    Bytes out(1000);
    ASSERT_DRIVER_OK(stack->Read(100, 1000, out.data()));
    // Three reads means 512-byte sectors were used: 100..511, 512..1023 and 1024..1099. With
    // 4096-byte sectors the same read would touch a single sector and make one read.
    EXPECT_EQ(counter.Reads(), 3);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 100));
}

// ---- Memory disks ---------------------------------------------------------------

class DriverMemDiskTest : public DriverChainTest {
protected:
    // A memory disk's blob; its control file exists, as the mount opens it.
    Bytes MakeMemDisk(uint64_t size, bool paged, bool format, uint32_t choice)
    {
        // A 512-byte zero control file is written first, because the mount opens the control file
        // even for a memory disk.
        WriteHostFile("mem.qvt", Bytes(512, 0));
        CQvtMemDiskMountInfo mountInfo;
        EXPECT_TRUE(mountInfo.SetControlFilePath(StoredPath("mem.qvt").c_str()).IsntError());
        // The record's data size is the size of the memory disk. Length reports it back exactly.
        mountInfo.SetTotalOrigionDataSize(size);
        mountInfo.SetPageableMemory(paged);
        mountInfo.SetFormatWhenMounted(format);
        mountInfo.SetFileSystemChoice(choice);
        return ExportBlob(&mountInfo);
    }
};

// `choice` is the file-system choice stored in the record; the cases pair 1, 2 and 3 with FAT12,
// FAT16 and FAT32. `kind` is what ChooseFatLayout takes to compute the layout the outside tools
// check the dump against.
struct FormatCase {
    const char* name;
    uint32_t choice;
    uint8_t kind;
    uint32_t megabytes;
    bool paged;
};

class DriverMemDiskFormat : public DriverMemDiskTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(DriverMemDiskFormat, AFormattedMemoryDiskPassesTheFatTools)
{
    const FormatCase& c = GetParam();
    // Megabytes become bytes: 2 MiB is 2 << 20 = 2097152.
    const uint64_t size = uint64_t{c.megabytes} << 20;
    std::unique_ptr<CStack> stack;
    ASSERT_DRIVER_OK(CStack::Open(MakeMemDisk(size, c.paged, true, c.choice), {}, false, stack));
    ASSERT_EQ(stack->Length(), size);

    // The dump goes under the state root, and the FAT tools read it from there.
    const std::string dump = (std::filesystem::path(test::StateRootPath()) / "dump.img").string();
    {
        std::ofstream out(dump, std::ios::binary);
        Bytes chunk(1 << 20);
        // Every case is a whole number of MiB, so each 1 MiB read stays inside the disk and the
        // last chunk is full.
        for (uint64_t at = 0; at < size; at += chunk.size()) {
            ASSERT_DRIVER_OK(stack->Read(at, static_cast<uint32_t>(chunk.size()), chunk.data()));
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        }
    }
    FatData layout;
    // The expected layout comes from the disk's size in 512-byte sectors, as the driver's
    // formatter sees it.
    ASSERT_TRUE(ChooseFatLayout(c.kind, size / 512, layout));
    EXPECT_TRUE(test::FsckAccepts(dump, layout));
    EXPECT_TRUE(test::MtoolsRoundTrip(dump, layout));
}

// FAT12 and FAT16 run on both paged and non-paged memory; FAT32 runs on non-paged memory only. A 1
// MiB FAT32 disk is refused further down, so each size here is one the kind accepts.
INSTANTIATE_TEST_SUITE_P(Kinds, DriverMemDiskFormat,
                         testing::Values(FormatCase{"Fat12NonPaged", 1, eQvtFatKind_Fat12, 2, false},
                                         FormatCase{"Fat12Paged", 1, eQvtFatKind_Fat12, 4, true},
                                         FormatCase{"Fat16Paged", 2, eQvtFatKind_Fat16, 16, true},
                                         FormatCase{"Fat16NonPaged", 2, eQvtFatKind_Fat16, 64, false},
                                         FormatCase{"Fat32NonPaged", 3, eQvtFatKind_Fat32, 260, false}),
                         [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST_F(DriverMemDiskTest, ANewMemoryDiskReadsAsZerosUpToItsEndAndNoFurther)
{
    // Both memory kinds take the same steps. They differ only at the dispatch-level read at the
    // end.
    for (const bool paged : {false, true}) {
        SCOPED_TRACE(paged ? "paged" : "non-paged");
        const uint64_t size = 1 << 20;
        std::unique_ptr<CStack> stack;
        ASSERT_DRIVER_OK(CStack::Open(MakeMemDisk(size, paged, false, 0), {}, false, stack));
        // Filling with 0xA5 first means a count of zeros equal to the size proves the read wrote
        // every byte.
        Bytes all(size, 0xA5);
        ASSERT_DRIVER_OK(stack->Read(0, static_cast<uint32_t>(size), all.data()));
        EXPECT_EQ(std::count(all.begin(), all.end(), 0), static_cast<long>(size));

        const Bytes sector = test::RandomBytes(512, 13);
        // The last whole sector, size - 512, can be written and read back.
        ASSERT_DRIVER_OK(stack->Write(size - 512, sector.data(), 512));
        Bytes back(512);
        ASSERT_DRIVER_OK(stack->Read(size - 512, 512, back.data()));
        EXPECT_EQ(back, sector);
        // Reading from size - 511 for 512 bytes would end one byte past the disk. The whole read
        // is refused, and nothing is read short.
        EXPECT_EQ(stack->Read(size - 511, 512, back.data()).code, eQvtError_EndOfStream);
        // Even one byte at the disk's end is refused.
        EXPECT_EQ(stack->Write(size, sector.data(), 1).code, eQvtError_EndOfStream);

        // In start-I/O only non-paged memory may be touched.
        const DriverChain::SResult atDispatch = stack->ReadAtDispatchLevel(0, 512, back.data());
        // Non-paged memory answers 0 at dispatch level. Paged memory fails with InvalidIrql
        // instead of being touched.
        EXPECT_EQ(atDispatch.code, paged ? eQvtError_InvalidIrql : 0);
    }
}

TEST_F(DriverMemDiskTest, BadFormatRequestsAndHugeDisksFailWithoutMemory)
{
    // The record's rules refuse a format without a file system, and file
    // systems beyond FAT32.
    std::unique_ptr<CStack> stack;
    // A format request with choice 0 or 4 is refused at import, as a corrupt record.
    EXPECT_EQ(CStack::Open(MakeMemDisk(1 << 20, false, true, 0), {}, false, stack).code, eQvtError_ImageCorrupt);
    EXPECT_EQ(CStack::Open(MakeMemDisk(1 << 20, false, true, 4), {}, false, stack).code, eQvtError_ImageCorrupt);
    // Even without a format request, a choice of 0xFFFFFFFF is refused. The choice is checked
    // whether or not a format is asked for.
    EXPECT_EQ(CStack::Open(MakeMemDisk(1 << 20, false, false, 0xFFFFFFFF), {}, false, stack).code,
              eQvtError_ImageCorrupt);
    // The formatter entry refuses other choices itself.
    ASSERT_DRIVER_OK(CStack::Open(MakeMemDisk(1 << 20, false, false, 0), {}, false, stack));
    // Choice 0 is accepted in a record that asks no format, but the formatter entry refuses it as
    // an argument. The same holds for 4.
    EXPECT_EQ(stack->FormatMemDisk(0).code, eQvtError_InvalidArgument);
    EXPECT_EQ(stack->FormatMemDisk(4).code, eQvtError_InvalidArgument);
    // A size the kind does not allow.
    EXPECT_EQ(CStack::Open(MakeMemDisk(1 << 20, false, true, 3), {}, false, stack).code, eQvtError_InvalidArgument);

    // 4 GiB, 4 GiB + 512 and 1 TiB are each refused as OutOfMemory before the stream allocates
    // anything, so the count stays 0.
    for (const uint64_t size : {uint64_t{1} << 32, (uint64_t{1} << 32) + 512, uint64_t{1} << 40}) {
        uint64_t allocations = 0;
        EXPECT_EQ(DriverChain::MakeMemDiskStream(size, false, allocations).code, eQvtError_OutOfMemory);
        EXPECT_EQ(allocations, 0u) << "nothing is allocated";
    }
    // Through the whole Open a paged disk of 4 GiB is refused the same way.
    EXPECT_EQ(CStack::Open(MakeMemDisk(uint64_t{1} << 32, true, false, 0), {}, false, stack).code,
              eQvtError_OutOfMemory);
}

TEST_F(DriverMemDiskTest, AMissingControlFileFailsTheMountAndADeferredOpenRetries)
{
    const Bytes blob = MakeMemDisk(1 << 20, false, false, 0);
    // Removed after the blob is made, so the record still names the control file.
    std::filesystem::remove(HostPath("mem.qvt"));
    std::unique_ptr<CStack> stack;
    EXPECT_EQ(CStack::Open(blob, {}, false, stack).code, eQvtError_FileOpen);

    // With skipOpen the import and the stack succeed without touching the files. The control file
    // then stays closed until OpenFiles.
    ASSERT_DRIVER_OK(CStack::Open(blob, {}, true, stack));
    EXPECT_FALSE(stack->ControlFileOpen());
    // A deferred open that fails leaves the stack able to try again. Once the file exists, the
    // second OpenFiles succeeds on the same stack.
    EXPECT_EQ(stack->OpenFiles().code, eQvtError_FileOpen);
    WriteHostFile("mem.qvt", Bytes(512, 0));
    EXPECT_DRIVER_OK(stack->OpenFiles());
    EXPECT_TRUE(stack->ControlFileOpen());
}


// ---- CD images ------------------------------------------------------------------

// The CD images hold 2 blocks and a tail of CD data.
constexpr uint32_t kCdBytes = 2 * COMPRESS_BLOCK_SIZE + 45200;

class DriverCdTest : public DriverChainTest {
protected:
    // A compressed CD image written as the creator writes one, with its
    // control file; the blob as the mount road reads it back from there.
    // `indexSetOffset` receives where the CD record lies in the blob.
    Bytes MakeCompressedCd(const Bytes& key, int32_t cipherId, int32_t modeId, const Bytes& data,
                           size_t* cdRecordOffset = nullptr)
    {
        // The record is built as the creator builds one, then written through the user-mode stack
        // so the index is filled by real compression.
        CQvtFileCdromMountInfo mountInfo;
        mountInfo.SetCipherAlgorithm(static_cast<uint32_t>(cipherId));
        mountInfo.SetCipherMode(static_cast<uint32_t>(modeId));
        mountInfo.SetCompressAlgorithm(1);
        mountInfo.SetCompressLevel(5);
        CQvCompressIndexInfoSet* index;
        // The index set must exist on the record before the stream is created, because the
        // compressed writes fill it.
        EXPECT_TRUE(mountInfo.CreateCompressIndexInfoSet(&index).IsntError());
        // The size is rounded up to whole 2048-byte CD sectors, so 5000 bytes would give 3
        // sectors.
        const uint32_t sectors = static_cast<uint32_t>((data.size() + 2047) / 2048);
        test::AddDataTrack(mountInfo, sectors);
        mountInfo.SetTotalOrigionDataSize(uint64_t{sectors} * 2048);
        // The two planned files, 64 KiB and 1 MiB, are more than the compressed data needs. The
        // trim after the write cuts the set down.
        PlanFiles(mountInfo, {64 * 1024, 1 << 20});
        CQvtStream* stream = nullptr;
        EXPECT_TRUE(CreateUserStream(key, &mountInfo, &stream, kCreatorFlags).IsntError());
        if (stream == nullptr)
            return {};
        EXPECT_TRUE(stream->Write(static_cast<uint32_t>(data.size()), data.data()).IsntError());
        // The stream is deleted before the file set is trimmed and the control file written, so
        // all its writes are done first.
        delete stream;
        // Trimmed before the control file is created, so the file count passed to Create is the
        // count after trimming.
        EXPECT_TRUE(mountInfo.FileInfoSet().TrimToStreamSize().IsntError());

        CQvControlFile controlFile;
        EXPECT_TRUE(controlFile
                        .Create(FILE_CDROM_IMAGE_TYPE, "cd", mountInfo.FileInfoSet().FileInfoCount(), NO_ALGORITHM,
                                ECB_MODE, 0, mountInfo.TotalOrigionDataSize(), false, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr)
                        .IsntError());
        CQvtMountInfo holder;
        // The holder wraps the local record for SetMountInfo and is detached again once the
        // control file has been written.
        holder.AttachMountInfo(&mountInfo);
        EXPECT_TRUE(controlFile.SetMountInfo(holder, true).IsntError());
        EXPECT_TRUE(controlFile.Write(mountInfo.FileObject()).IsntError());
        holder.DetachMountInfo();
        // The CD record follows the device record, the file-device record and the exported file
        // set, in that order. Its offset is their sum.
        if (cdRecordOffset != nullptr)
            *cdRecordOffset = CQvtDeviceMountInfo::kRecordSize + CQvtFileDeviceMountInfo::kRecordSize +
                              mountInfo.FileInfoSet().GetSizeForExport();
        // The result of Close is discarded on purpose, and the control file is read back below
        // through a new CFile.
        static_cast<void>(mountInfo.FileObject().Close());

        // The mount road's reading of the control file.
        CFile file;
        EXPECT_TRUE(file.Open(StoredPath("image.qvt").c_str(), CFILE_READ_ONLY).IsntError());
        CQvControlFile read;
        EXPECT_TRUE(read.Read(file).IsntError());
        CQvtMountInfo stored;
        EXPECT_TRUE(read.GetMountInfo(stored).IsntError());
        // The buffer is sized exactly from GetSizeForExport, so the export fills all of it.
        Bytes blob(stored.GetSizeForExport());
        uint32_t used = 0;
        EXPECT_TRUE(stored.Export(blob.data(), static_cast<uint32_t>(blob.size()), used).IsntError());
        return blob;
    }

    // The bytes of the control file, and a change to them.
    static Bytes ControlFileBytes() { return FileBytes("image.qvt"); }
    static void SetControlFileBytes(const Bytes& bytes) { WriteHostFile("image.qvt", bytes); }
};

TEST_F(DriverCdTest, ACompressedCdReadsWithTheIndexFromItsControlFileAndRefusesWrites)
{
    // Each case runs in a plain form and an encrypted form. The open without a key below answers
    // differently for the two.
    for (const CipherCase c : {CipherCase{"plain", NO_ALGORITHM, ECB_MODE},
                               CipherCase{"Twofish CBC", TWOFISH_ALGORITHM, CBC_MODE}}) {
        SCOPED_TRACE(c.name);
        const Bytes key = c.cipherId == NO_ALGORITHM ? Bytes{}
                                                     : test::KeyExport(c.cipherId, c.modeId, test::RandomBytes(128, 20),
                                                                       test::RandomBytes(16, 21));
        // Text-like data, so the blocks actually compress.
        const Bytes data = test::TextLikeBytes(kCdBytes, 22);
        const Bytes blob = MakeCompressedCd(key, c.cipherId, c.modeId, data);
        ASSERT_FALSE(blob.empty());

        std::unique_ptr<CStack> stack;
        ASSERT_DRIVER_OK(CStack::Open(blob, key, false, stack));
        // With skipOpen false, the index was read from the control file during Open.
        EXPECT_TRUE(stack->CompressIndexLoaded());
        ASSERT_EQ(stack->Length(), data.size());
        EXPECT_EQ(ReadInDriver(*stack), data);
        Bytes piece(3000);
        // The read runs from 1000 bytes before the first block boundary to 2000 bytes after it, so
        // it needs two blocks decompressed and joined.
        ASSERT_DRIVER_OK(stack->Read(COMPRESS_BLOCK_SIZE - 1000, 3000, piece.data()));
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + COMPRESS_BLOCK_SIZE - 1000));

        // A compressed image refuses writes, even an aligned whole block at 0 and ten bytes inside
        // one.
        EXPECT_EQ(stack->Write(0, data.data(), COMPRESS_BLOCK_SIZE).code, eQvtError_NotImplemented);
        EXPECT_EQ(stack->Write(100, data.data(), 10).code, eQvtError_NotImplemented);

        // The whole chain, with its CD medium.
        stack.reset();
        EXPECT_DRIVER_OK(DriverChain::OpenImageChain(blob, key, false));
        // Without a key the plain image still opens, while the encrypted one fails with
        // BufferTooSmall, as file disks do.
        EXPECT_EQ(DriverChain::OpenImageChain(blob, {}, false).code,
                  c.cipherId == NO_ALGORITHM ? 0 : eQvtError_BufferTooSmall);
        ASSERT_DRIVER_OK(CStack::Open(blob, key, false, stack));

        // What the driver saves is the blob without its index set.
        uint32_t used = 0;
        // `used` is the number of bytes the import consumed. The saved record is exactly that
        // prefix, and the index set behind it is dropped.
        ASSERT_DRIVER_OK(CStack::Import(blob, used));
        const Bytes saved = stack->Export();
        EXPECT_EQ(saved, Bytes(blob.begin(), blob.begin() + used));
        std::unique_ptr<CStack> restored;
        // The saved record opened deferred has no index yet. OpenFiles loads it from the control
        // file, and the image then reads as before.
        ASSERT_DRIVER_OK(CStack::Open(saved, key, true, restored));
        EXPECT_FALSE(restored->CompressIndexLoaded());
        ASSERT_DRIVER_OK(restored->OpenFiles());
        EXPECT_TRUE(restored->CompressIndexLoaded());
        EXPECT_EQ(ReadInDriver(*restored), data);
    }
}

TEST_F(DriverCdTest, AnIsoFileReadsAsItIs)
{
    const std::filesystem::path folder = HostPath("iso-content");
    std::filesystem::create_directories(folder);
    {
        std::ofstream(folder / "README.TXT") << "a file on a disc\n";
        const Bytes big = test::RandomBytes(300000, 23);
        std::ofstream(folder / "BIG.BIN", std::ios::binary)
            .write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
    }
    // The image is built with xorriso from the directory, so that tool must be on the test
    // machine.
    const test::CommandResult made = test::RunCommand("xorriso -as mkisofs -quiet -o '" +
                                                      HostPath("disc.iso").string() + "' '" + folder.string() + "'");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const Bytes iso = FileBytes("disc.iso");
    // An ISO file is whole 2048-byte sectors, and the track below counts them as size / 2048.
    ASSERT_EQ(iso.size() % 2048, 0u);

    // The mount info the analyst builds for an ISO file: the file is its own
    // control file and its one data file.
    CQvtFileCdromMountInfo mountInfo;
    // The ISO file is both the control file path and the single data-file entry. Stored,
    // uncompressed and total lengths are all its size.
    ASSERT_TRUE(mountInfo.SetControlFilePath(StoredPath("disc.iso").c_str()).IsntError());
    mountInfo.SetTotalOrigionDataSize(iso.size());
    mountInfo.SetDataStreamLength(iso.size());
    mountInfo.SetUncompressedLength(iso.size());
    test::AddDataTrack(mountInfo, static_cast<uint32_t>(iso.size() / 2048));
    CQvtFileInfo* entry;
    ASSERT_TRUE(mountInfo.FileInfoSet().AddFileInfo(iso.size(), &entry).IsntError());
    ASSERT_TRUE(entry->SetPath(StoredPath("disc.iso").c_str()).IsntError());
    const Bytes blob = ExportBlob(&mountInfo);

    std::unique_ptr<CStack> stack;
    ASSERT_DRIVER_OK(CStack::Open(blob, {}, false, stack));
    EXPECT_EQ(ReadInDriver(*stack), iso);
    // As with file disks, the driver saves the blob unchanged.
    EXPECT_EQ(stack->Export(), blob);
    stack.reset();
    EXPECT_DRIVER_OK(DriverChain::OpenImageChain(blob, {}, false));
}

// Each damage to a compressed CD's index, in the blob's CD record or in the
// control file, fails the open with -99971; the repaired image then opens
// at the next try.
TEST_F(DriverCdTest, ADamagedCompressIndexFailsTheOpenAndIsLoadedAgainAtTheNext)
{
    const Bytes data = test::TextLikeBytes(kCdBytes, 24);
    size_t cdRecord = 0;
    const Bytes blob = MakeCompressedCd({}, NO_ALGORITHM, ECB_MODE, data, &cdRecord);
    ASSERT_FALSE(blob.empty());
    const Bytes control = ControlFileBytes();
    // Reads little-endian, mirroring PutU32.
    auto u32At = [](const Bytes& bytes, size_t at) {
        return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
               uint32_t{bytes[at + 3]} << 24;
    };
    // The words at +24 and +28 of the CD record hold the offset and size of the index set in the
    // control file. The assertion after them checks that the set ends the file.
    const uint32_t offset = u32At(blob, cdRecord + 24);
    const uint32_t size = u32At(blob, cdRecord + 28);
    // The damage lambdas edit bytes from 32 onward, so the set must be longer than 32 bytes.
    ASSERT_GT(size, 32u);
    ASSERT_EQ(uint64_t{offset} + size, control.size()) << "the index set ends the control file";

    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t size;
        // A change to the control file's copy of the set.
        void (*damage)(Bytes& set);
    };
    auto none = [](Bytes&) {};
    // The first six cases change only the blob's offset and size fields. For example, "a set with
    // bytes behind it" starts 16 bytes early and is 16 longer, so it still ends at the file's end.
    // The rest keep the fields and edit the control file's copy of the set.
    const Case cases[] = {
        {"the set runs past the control file", offset, size + 16, none},
        {"the set starts past the control file", uint32_t(control.size()), size, none},
        {"the set starts at the last byte", uint32_t(control.size() - 1), 1, none},
        {"an empty set", offset, 0, none},
        {"a set cut short", offset, size - 16, none},
        {"a set with bytes behind it", offset - 16, size + 16, none},
        {"a wrong size field", offset, size, [](Bytes& set) { set[0] = 33; }},
        {"an index count that does not fit the run",
         offset, size, [](Bytes& set) { set[32 + 20] += 1; }},
        {"an index larger than the set", offset, size, [](Bytes& set) { set[32] = 0xF0; }},
        {"a second index that is not there", offset, size, [](Bytes& set) { set[4] = 2; }},
        {"a run that ends before it starts", offset, size, [](Bytes& set) {
             std::fill(set.begin() + 32 + 12, set.begin() + 32 + 20, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the untouched blob and control file, so damage never carries
        // from one case to the next.
        Bytes damagedBlob = blob;
        PutU32(damagedBlob, cdRecord + 24, c.offset);
        PutU32(damagedBlob, cdRecord + 28, c.size);
        Bytes damagedControl = control;
        // The set is always taken from its real offset, whatever the case's fields say. The
        // lambdas change bytes, not the length, so it copies back in place.
        Bytes set(control.begin() + offset, control.end());
        c.damage(set);
        std::copy(set.begin(), set.end(), damagedControl.begin() + offset);
        SetControlFileBytes(damagedControl);

        std::unique_ptr<CStack> stack;
        // The same damage fails an immediate open, the whole chain, and the deferred OpenFiles
        // alike.
        EXPECT_EQ(CStack::Open(damagedBlob, {}, false, stack).code, eQvtError_ImageCorrupt);
        EXPECT_EQ(DriverChain::OpenImageChain(damagedBlob, {}, false).code, eQvtError_ImageCorrupt);
        // The deferred open still succeeds, because the index is only read at OpenFiles.
        ASSERT_DRIVER_OK(CStack::Open(damagedBlob, {}, true, stack));
        EXPECT_EQ(stack->OpenFiles().code, eQvtError_ImageCorrupt);
        EXPECT_FALSE(stack->CompressIndexLoaded());
        EXPECT_FALSE(stack->ControlFileOpen()) << "a failed open keeps no file open";
        Bytes out(100);
        // After a failed load the index is empty. A read at 0 therefore finds no block and answers
        // EndOfStream.
        EXPECT_EQ(stack->Read(0, 100, out.data()).code, eQvtError_EndOfStream) << "an empty index finds nothing";

        // Only cases whose blob fields were left intact can be repaired by restoring the control
        // file alone. For those, OpenFiles on the same stack loads the index the second time.
        if (c.offset == offset && c.size == size) {
            SetControlFileBytes(control);
            EXPECT_DRIVER_OK(stack->OpenFiles());
            EXPECT_TRUE(stack->CompressIndexLoaded());
            EXPECT_DRIVER_OK(stack->Read(0, 100, out.data()));
        }
    }
}

// ---- Blobs ------------------------------------------------------------------------

TEST_F(DriverChainTest, BadBlobsFailWithTheRecordsCodes)
{
    const Bytes blob = MakeFileDisk({}, NO_ALGORITHM, ECB_MODE, {4096}, test::RandomBytes(4096, 25));
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        int32_t code;
    };
    // Each case puts one little-endian word at a byte offset of the plain file disk's blob, and
    // the name gives what the word replaces there.
    const Case cases[] = {
        {"device record size", 0, 297, eQvtError_ImageCorrupt},
        {"version", 4, 0x10001, eQvtError_ImageVersion},
        {"kind", 8, 0x12345678, eQvtError_ImageCorrupt},
        {"file-device record size", 296, 31, eQvtError_ImageCorrupt},
        {"cipher block size", 296 + 12, 1024, eQvtError_ImageCorrupt},
        {"data-file count", 328 + 4, 2, eQvtError_ImageCorrupt},
        {"unknown cipher", 296 + 4, 77, eQvtError_CipherUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = blob;
        PutU32(bad, c.at, c.value);
        std::unique_ptr<CStack> stack;
        // A full-size key is passed, so the failure comes from the damaged record, and the unknown
        // cipher is reported as CipherUnsupported and not as a missing key.
        const DriverChain::SResult result = CStack::Open(bad, Bytes(kCipherKeyExportSize, 1), false, stack);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(stack, nullptr);
        // OpenImageChain must answer with the same code as the stack's Open.
        EXPECT_EQ(DriverChain::OpenImageChain(bad, Bytes(kCipherKeyExportSize, 1), false).code, c.code);
    }
    // Every cut, from 0 bytes to one byte short of the blob, is refused as corrupt.
    for (size_t length : {size_t{0}, size_t{100}, size_t{296}, blob.size() - 1}) {
        SCOPED_TRACE(length);
        std::unique_ptr<CStack> stack;
        EXPECT_EQ(CStack::Open(Bytes(blob.begin(), blob.begin() + length), {}, false, stack).code,
                  eQvtError_ImageCorrupt);
        EXPECT_EQ(DriverChain::OpenImageChain(Bytes(blob.begin(), blob.begin() + length), {}, false).code,
                  eQvtError_ImageCorrupt);
    }
    // A path field without its NUL.
    Bytes unterminated = blob;
    // Bytes 20 to 279 become 'A', leaving the path field there with no terminating NUL.
    std::fill(unterminated.begin() + 20, unterminated.begin() + 280, 'A');
    std::unique_ptr<CStack> stack;
    EXPECT_EQ(CStack::Open(unterminated, {}, false, stack).code, eQvtError_ImageCorrupt);
}


// ---- Identity ---------------------------------------------------------------------

class DriverIdentityTest : public test::TIdentityTest<DriverChainTest> {
protected:
    // A plain file disk whose files belong to the owner alone.
    Bytes MakeOwnedImage(const Bytes& data)
    {
        // The blob is made first, and only then are its three files made owner-only, so the
        // creator could still write them.
        const Bytes blob = MakeFileDisk({}, NO_ALGORITHM, ECB_MODE, {4096, 4096}, data);
        OwnFiles({"image.qvt", "data0", "data1"});
        return blob;
    }
};

TEST_F(DriverIdentityTest, AMountOpensTheFilesAsItsSenderAndRecordsItAsTheOwner)
{
    const Bytes data = test::RandomBytes(8192, 30);
    const Bytes blob = MakeOwnedImage(data);

    std::unique_ptr<CStack> stack;
    // A stranger's impersonation opens the files with the stranger's rights, so the open fails
    // with STATUS_ACCESS_DENIED.
    const DriverChain::SResult refused = CStack::OpenAs(mStranger, blob, {}, stack);
    EXPECT_EQ(refused.code, eQvtError_FileOpen);
    EXPECT_EQ(refused.system, 0xC0000022u) << "STATUS_ACCESS_DENIED";
    EXPECT_EQ(stack, nullptr);

    ASSERT_DRIVER_OK(CStack::OpenAs(mOwner, blob, {}, stack));
    EXPECT_EQ(ReadInDriver(*stack), data);
    const Bytes owner = stack->OwnerRecord();
    // The owner's record holds size 20, the owner's id twice, a count of 1, and one group entry.
    EXPECT_EQ(owner, test::Golden().U32(20).U32(kOwner).U32(kOwner).U32(1).U32(kOwner).Bytes());

    // The host's own thread is no one's: a stack it opens has no owner.
    stack.reset();
    std::unique_ptr<CStack> hosts;
    // Open without impersonation runs on the host's thread. It still reads owner-only files here,
    // but records no owner.
    ASSERT_DRIVER_OK(CStack::Open(blob, {}, false, hosts));
    EXPECT_TRUE(hosts->OwnerRecord().empty());
}

TEST_F(DriverIdentityTest, ARestoredImageOpensAsItsRequesterOrForTheHostAsItsOwner)
{
    const Bytes data = test::RandomBytes(8192, 31);
    const Bytes blob = MakeOwnedImage(data);
    std::unique_ptr<CStack> mounted;
    ASSERT_DRIVER_OK(CStack::OpenAs(mOwner, blob, {}, mounted));
    const Bytes saved = mounted->Export();
    const Bytes owner = mounted->OwnerRecord();
    mounted.reset();

    // A request the host makes itself opens as the owner.
    std::unique_ptr<CStack> restored;
    // Restore alone opens no files. The first OpenFilesFor opens them.
    ASSERT_DRIVER_OK(CStack::Restore(saved, owner, restored));
    EXPECT_FALSE(restored->ControlFileOpen());
    // A request from the System process is the host's own, so the files open as the owner the
    // record names.
    ASSERT_DRIVER_OK(restored->OpenFilesFor(Nt::kSystemProcessId));
    EXPECT_EQ(ReadInDriver(*restored), data);
    EXPECT_EQ(restored->OwnerRecord(), owner) << "a restore saves the same owner again";

    // A client's request opens as that client, whoever owns the image.
    ASSERT_DRIVER_OK(CStack::Restore(saved, owner, restored));
    const DriverChain::SResult stranger = restored->OpenFilesFor(mStranger);
    EXPECT_EQ(stranger.code, eQvtError_FileOpen);
    EXPECT_EQ(stranger.system, 0xC0000022u);
    // A refused open leaves the control file closed, and the owner's request that follows succeeds
    // on the same stack.
    EXPECT_FALSE(restored->ControlFileOpen());
    EXPECT_DRIVER_OK(restored->OpenFilesFor(mOwner));

    // Without an owner the host's request fails as an unreadable file does.
    ASSERT_DRIVER_OK(CStack::Restore(saved, {}, restored));
    const DriverChain::SResult nobody = restored->OpenFilesFor(Nt::kSystemProcessId);
    EXPECT_EQ(nobody.code, eQvtError_FileOpen);
    EXPECT_EQ(nobody.system, 0xC0000022u);
}

TEST_F(DriverIdentityTest, ADataFileSwappedForALinkToARootOnlyFileDoesNotOpen)
{
    const Bytes blob = MakeOwnedImage(test::RandomBytes(8192, 32));
    std::unique_ptr<CStack> mounted;
    ASSERT_DRIVER_OK(CStack::OpenAs(mOwner, blob, {}, mounted));
    const Bytes saved = mounted->Export();
    const Bytes owner = mounted->OwnerRecord();
    mounted.reset();

    // Before the restart the owner replaces a data file with a link to a
    // file only root may read.
    const Bytes secret = test::RandomBytes(4096, 33);
    WriteHostFile("root-only", secret);
    // Only root may read the target. The restored owner's impersonation is what meets that
    // permission.
    ASSERT_EQ(::chmod(HostPath("root-only").c_str(), 0600), 0);
    std::filesystem::remove(HostPath("data1"));
    // data1 is now a link, so opening it follows the link to root-only.
    std::filesystem::create_symlink(HostPath("root-only"), HostPath("data1"));

    std::unique_ptr<CStack> restored;
    ASSERT_DRIVER_OK(CStack::Restore(saved, owner, restored));
    // The host's request opens as the owner, not with the host's own rights, so the link's target
    // is denied.
    const DriverChain::SResult result = restored->OpenFilesFor(Nt::kSystemProcessId);
    EXPECT_EQ(result.code, eQvtError_FileOpen);
    EXPECT_EQ(result.system, 0xC0000022u);
    EXPECT_FALSE(restored->ControlFileOpen()) << "nothing stays open";
}

TEST_F(DriverIdentityTest, ARequesterThatHasExitedLeavesTheImageClosedUntilTheNextRequest)
{
    const Bytes data = test::RandomBytes(8192, 34);
    const Bytes blob = MakeOwnedImage(data);
    std::unique_ptr<CStack> mounted;
    ASSERT_DRIVER_OK(CStack::OpenAs(mOwner, blob, {}, mounted));
    const Bytes saved = mounted->Export();
    const Bytes owner = mounted->OwnerRecord();
    mounted.reset();

    // The process takes the owner's ids and exits before any request uses it.
    const Nt::ULONG gone = Nt::Host::CreateProcess({kOwner, kOwner, {}});
    Nt::Host::ExitProcess(gone);
    std::unique_ptr<CStack> restored;
    ASSERT_DRIVER_OK(CStack::Restore(saved, owner, restored));
    // The request of a process that has exited fails without opening anything. The next request,
    // from the live owner, opens the image and reads the data.
    EXPECT_EQ(restored->OpenFilesFor(gone).code, eQvtError_CipherOperation) << "-99972: the requester is gone";
    EXPECT_FALSE(restored->ControlFileOpen());
    ASSERT_DRIVER_OK(restored->OpenFilesFor(mOwner));
    EXPECT_EQ(ReadInDriver(*restored), data);
}

TEST_F(DriverChainTest, DamagedOwnerRecordsAreRefused)
{
    const Bytes blob = MakeFileDisk({}, NO_ALGORITHM, ECB_MODE, {4096}, test::RandomBytes(4096, 35));
    // In this record the first word is the total size, 24. The fourth word is a count of 2,
    // followed by the two entries 3 and 4.
    const Bytes good = test::Golden().U32(24).U32(1).U32(2).U32(2).U32(3).U32(4).Bytes();
    std::unique_ptr<CStack> stack;
    ASSERT_DRIVER_OK(CStack::Restore(blob, good, stack));
    EXPECT_EQ(stack->OwnerRecord(), good);

    Bytes wrongSize = good;
    // A size word of 28 for 24 bytes is refused.
    wrongSize[0] = 28;
    Bytes wrongCount = good;
    // A count of 3 with only two entries behind it is refused.
    wrongCount[12] = 3;
    // The size word, 16 + 4 * 65 = 276, matches the bytes, so only the count of 65 entries is
    // refused. resize pads the entries with zeros.
    Bytes tooManyGroups = test::Golden().U32(16 + 4 * 65).U32(1).U32(2).U32(65).Bytes();
    tooManyGroups.resize(16 + 4 * 65);
    // The first record is cut to 15 bytes, shorter than the four words before the entries.
    for (const Bytes& bad : {Bytes(good.begin(), good.begin() + 15), wrongSize, wrongCount, tooManyGroups}) {
        EXPECT_EQ(CStack::Restore(blob, bad, stack).code, eQvtError_ImageCorrupt);
        EXPECT_EQ(stack, nullptr);
    }
}


// ---- On the disk unit -------------------------------------------------------------

// READ(10) and WRITE(10) of whole blocks.
Nt::test::Srb Read10(uint32_t lba, uint16_t blocks)
{
    // READ(10) carries the LBA as four big-endian bytes at 2..5 and the block count as two at
    // 7..8. The reply is expected to be blocks * 512 bytes, so the unit's blocks are 512 bytes.
    return Nt::test::Srb::Scsi(DriverChain::kDiskTarget,
                               {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                                uint8_t(blocks >> 8), uint8_t(blocks), 0})
        .In(blocks * 512u);
}

Nt::test::Srb Write10(uint32_t lba, const Bytes& data)
{
    // The data must be whole 512-byte blocks. A tail would be cut off by the division.
    const auto blocks = static_cast<uint16_t>(data.size() / 512);
    return Nt::test::Srb::Scsi(DriverChain::kDiskTarget,
                               {0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                                uint8_t(blocks >> 8), uint8_t(blocks), 0})
        .Out(data);
}

// Sense key, ASC and ASCQ of an answer (0, 0, 0 without sense).
std::array<uint8_t, 3> SenseOf(const Nt::test::SrbResult& result)
{
    // Fixed-format sense: the key is in the low nibble of byte 2, the ASC in byte 12 and the ASCQ
    // in byte 13. Under 14 bytes there is no sense to read.
    if (result.sense.size() < 14)
        return {0, 0, 0};
    return {uint8_t(result.sense[2] & 0x0F), result.sense[12], result.sense[13]};
}

// The driver loaded on the test machine with its disk unit; the user-mode
// factories of the fixture make the images.
class DriverUnitTest : public UserModeImageTest {
protected:
    void SetUp() override
    {
        UserModeImageTest::SetUp();
        LoadDriver();
    }
    void TearDown() override
    {
        UnloadDriver();
        UserModeImageTest::TearDown();
    }

    void LoadDriver()
    {
        // The units are installed before the machine is made, and uninstalled only after it is
        // gone.
        DriverChain::InstallUnits();
        mMachine = std::make_unique<Nt::test::Machine>(Nt::Host::EClockMode::Manual);
        // The machine runs the driver's own entry, so Start is not called, and the driver's entry
        // makes the factories.
        ASSERT_EQ(mMachine->LoadDriver(reinterpret_cast<Nt::PDRIVER_INITIALIZE>(DriverChain::DriverEntryPoint())),
                  Nt::STATUS_SUCCESS);
        mMachine->Advance(1);
    }
    // As the host stops: the units go, their saved records stay.
    void UnloadDriver()
    {
        // Safe to call twice, as a test does before TearDown does again: a machine that is gone or
        // unloaded is skipped.
        if (mMachine && mMachine->Loaded()) {
            EXPECT_TRUE(mMachine->UnloadDriver());
        }
        mMachine.reset();
        // Saved records stay with the host. A later LoadDriver and RestoreDisk find them.
        DriverChain::UninstallUnits();
    }

    Nt::test::SrbResult Execute(Nt::test::Srb srb) { return mMachine->FirstPort().Execute(std::move(srb)); }

    // The unit's attention after an attach, taken by one TEST UNIT READY.
    void TakeAttention()
    {
        // TEST UNIT READY is a six-byte all-zero CDB. After an attach it answers sense 6/0x28/0, a
        // unit attention that the medium changed.
        const Nt::test::SrbResult result = Execute(Nt::test::Srb::Scsi(DriverChain::kDiskTarget, {0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(SenseOf(result), (std::array<uint8_t, 3>{6, 0x28, 0}));
    }

    // The whole disk through READ(10), 64 KiB at a time.
    Bytes ReadDisk(uint64_t size)
    {
        Bytes disk;
        for (uint64_t at = 0; at < size; at += 65536) {
            // Each command carries at most 128 blocks. The size is expected to be whole blocks,
            // because a remainder under 512 is dropped by the division.
            const auto blocks = static_cast<uint16_t>(std::min<uint64_t>(65536, size - at) / 512);
            const Nt::test::SrbResult result = Execute(Read10(static_cast<uint32_t>(at / 512), blocks));
            // 0x01 is success. The first failure ends the read with an empty result.
            EXPECT_EQ(result.srbStatus, 0x01) << "at " << at;
            if (result.srbStatus != 0x01)
                return {};
            disk.insert(disk.end(), result.data.begin(), result.data.end());
        }
        return disk;
    }

    // A CBC file disk of two data files holding `data`.
    Bytes MakeDisk(const Bytes& key, int32_t cipherId, const Bytes& data)
    {
        // Each file holds half the data, so the boundary lies at data.size() / 2.
        return MakeFileDisk(key, cipherId, CBC_MODE, {data.size() / 2, data.size() / 2}, data);
    }

    std::unique_ptr<Nt::test::Machine> mMachine;
};

TEST_F(DriverUnitTest, AnEncryptedFileDiskReadsAndWritesThroughTheUnit)
{
    const Bytes key = test::KeyExport(AES_ALGORITHM, CBC_MODE, test::RandomBytes(128, 40), test::RandomBytes(16, 41));
    const Bytes data = test::RandomBytes(256 * 1024, 42);
    const Bytes blob = MakeDisk(key, AES_ALGORITHM, data);
    ASSERT_DRIVER_OK(DriverChain::MountOnDisk(blob, key, false));
    TakeAttention();
    // 256 KiB split in halves puts blocks 0..255 in data0 and 256..511 in data1.
    EXPECT_EQ(ReadDisk(data.size()), data);

    const Bytes written = test::RandomBytes(3 * 512, 43);
    // Three blocks from LBA 255 put block 255 at the end of data0 and blocks 256 and 257 at the
    // start of data1.
    EXPECT_EQ(Execute(Write10(255, written)).srbStatus, 0x01) << "across the data files";
    // The driver is unloaded before the user-mode stack reads the files back.
    UnloadDriver();
    Bytes expected = data;
    std::copy(written.begin(), written.end(), expected.begin() + 255 * 512);
    EXPECT_EQ(ReadInUserMode(blob, key), expected);
}

TEST_F(DriverUnitTest, AFormattedMemoryDiskReadThroughTheUnitPassesTheFatTools)
{
    struct Case {
        uint32_t choice;
        uint8_t kind;
        uint32_t megabytes;
        bool paged;
    };
    bool first = true;
    for (const Case c : {Case{1, eQvtFatKind_Fat12, 2, false}, Case{2, eQvtFatKind_Fat16, 16, true}}) {
        SCOPED_TRACE(c.kind);
        // The driver is reloaded between cases, so each memory disk mounts on a fresh unit.
        if (!first) {
            UnloadDriver();
            LoadDriver();
        }
        first = false;
        WriteHostFile("mem.qvt", Bytes(512, 0));
        CQvtMemDiskMountInfo mountInfo;
        ASSERT_TRUE(mountInfo.SetControlFilePath(StoredPath("mem.qvt").c_str()).IsntError());
        const uint64_t size = uint64_t{c.megabytes} << 20;
        mountInfo.SetTotalOrigionDataSize(size);
        mountInfo.SetPageableMemory(c.paged);
        mountInfo.SetFormatWhenMounted(true);
        mountInfo.SetFileSystemChoice(c.choice);
        const Bytes blob = ExportBlob(&mountInfo);
        ASSERT_DRIVER_OK(DriverChain::MountOnDisk(blob, {}, true));
        // With save set, the unit's registry record is exactly the blob that was mounted.
        EXPECT_EQ(DriverChain::SavedImageInfo(), blob) << "a memory disk leaves its record";
        TakeAttention();

        const Bytes disk = ReadDisk(size);
        ASSERT_EQ(disk.size(), size);
        WriteHostFile("dump.img", disk);
        FatData layout;
        ASSERT_TRUE(ChooseFatLayout(c.kind, size / 512, layout));
        EXPECT_TRUE(test::FsckAccepts(HostPath("dump.img").string(), layout));
        EXPECT_TRUE(test::MtoolsRoundTrip(HostPath("dump.img").string(), layout));

        // Written sectors read back, in start-I/O or in the worker.
        const Bytes sectors = test::RandomBytes(4 * 512, 44);
        EXPECT_EQ(Execute(Write10(100, sectors)).srbStatus, 0x01);
        const Nt::test::SrbResult back = Execute(Read10(100, 4));
        EXPECT_EQ(back.data, sectors);
        const uint32_t last = uint32_t(size / 512) - 1;
        EXPECT_EQ(Execute(Read10(last, 1)).srbStatus, 0x01);
        // The last block reads. Two blocks from it would pass the end, giving ILLEGAL REQUEST with
        // ASC 0x21, an LBA out of range.
        EXPECT_EQ(SenseOf(Execute(Read10(last, 2))), (std::array<uint8_t, 3>{5, 0x21, 0}));
    }
}

TEST_F(DriverUnitTest, ARestoredMemoryDiskComesBackEmptyAndFormattedAgain)
{
    WriteHostFile("mem.qvt", Bytes(512, 0));
    CQvtMemDiskMountInfo mountInfo;
    ASSERT_TRUE(mountInfo.SetControlFilePath(StoredPath("mem.qvt").c_str()).IsntError());
    // 2 MiB, with FAT12 as choice 1. The record asks for a format on each mount.
    mountInfo.SetTotalOrigionDataSize(2 << 20);
    mountInfo.SetFormatWhenMounted(true);
    mountInfo.SetFileSystemChoice(1);
    const Bytes blob = ExportBlob(&mountInfo);
    ASSERT_DRIVER_OK(DriverChain::MountOnDisk(blob, {}, true));
    UnloadDriver();
    LoadDriver();

    // The restore rebuilds the disk from its saved record. The memory's contents are not kept, so
    // the disk is formatted again.
    ASSERT_DRIVER_OK(DriverChain::RestoreDisk());
    EXPECT_EQ(DriverChain::SavedImageInfo(), blob) << "the restore saves the record again";
    TakeAttention();
    const Nt::test::SrbResult boot = Execute(Read10(0, 1));
    ASSERT_EQ(boot.srbStatus, 0x01);
    // A freshly formatted disk ends sector 0 with the boot signature 0x55 0xAA.
    EXPECT_EQ(boot.data[510], 0x55);
    EXPECT_EQ(boot.data[511], 0xAA);
}

// ---- Identity on the disk unit (as root, like CI) -----------------------------------

class DriverUnitIdentityTest : public test::TIdentityTest<DriverUnitTest> {
protected:
    // A plain file disk whose files belong to the owner alone.
    Bytes MakeOwnedDisk(const Bytes& data)
    {
        const Bytes blob = MakeDisk({}, NO_ALGORITHM, data);
        OwnFiles({"image.qvt", "data0", "data1"});
        return blob;
    }
};

TEST_F(DriverUnitIdentityTest, AMountAsItsSenderSavesTheOwnerAndTheHostsFirstReadAfterARestartOpensAsIt)
{
    const Bytes data = test::RandomBytes(64 * 1024, 45);
    const Bytes blob = MakeOwnedDisk(data);
    // The mount is made in the stranger's impersonation, so it is denied like a direct open.
    const DriverChain::SResult stranger = DriverChain::MountOnDisk(blob, {}, true, mStranger);
    EXPECT_EQ(stranger.code, eQvtError_FileOpen);
    EXPECT_EQ(stranger.system, 0xC0000022u);
    ASSERT_DRIVER_OK(DriverChain::MountOnDisk(blob, {}, true, mOwner));
    EXPECT_EQ(DriverChain::SavedImageInfo(), blob);
    // The owner is saved in the same form that OwnerRecord gives.
    EXPECT_EQ(DriverChain::SavedImageOwner(),
              test::Golden().U32(20).U32(kOwner).U32(kOwner).U32(1).U32(kOwner).Bytes());

    UnloadDriver();
    LoadDriver();
    // After the restart the owner record is restored from the registry and written back unchanged.
    ASSERT_DRIVER_OK(DriverChain::RestoreDisk());
    EXPECT_EQ(DriverChain::SavedImageOwner(),
              test::Golden().U32(20).U32(kOwner).U32(kOwner).U32(1).U32(kOwner).Bytes())
        << "a restore writes the same owner again";
    TakeAttention();
    // The host's own request (the System process's) opens the files as the owner.
    EXPECT_EQ(ReadDisk(data.size()), data);
}

TEST_F(DriverUnitIdentityTest, ARequesterThatHasExitedLeavesTheUnitNotReadyAndTheNextRequestOpensIt)
{
    const Bytes data = test::RandomBytes(64 * 1024, 46);
    const Bytes blob = MakeOwnedDisk(data);
    ASSERT_DRIVER_OK(DriverChain::MountOnDisk(blob, {}, true, mOwner));
    UnloadDriver();
    LoadDriver();
    ASSERT_DRIVER_OK(DriverChain::RestoreDisk());
    TakeAttention();

    const Nt::ULONG gone = Nt::Host::CreateProcess({kOwner, kOwner, {}});
    Nt::Host::ExitProcess(gone);
    // A read from the exited process answers NOT READY with ASC 0x3A, as if no medium were
    // present. The files stay closed.
    EXPECT_EQ(SenseOf(Execute(Read10(0, 8).From(gone))), (std::array<uint8_t, 3>{2, 0x3A, 0}));
    // A client who may not read the files gets no further.
    Execute(Nt::test::Srb::Scsi(DriverChain::kDiskTarget, {0, 0, 0, 0, 0, 0}));
    const Nt::test::SrbResult refused = Execute(Read10(0, 8).From(mStranger));
    // The mask drops the two high flag bits of the status. 0x04 is an error that carries sense.
    EXPECT_EQ(refused.srbStatus & 0x3F, 0x04) << "CHECK CONDITION";
    Execute(Nt::test::Srb::Scsi(DriverChain::kDiskTarget, {0, 0, 0, 0, 0, 0}));
    const Nt::test::SrbResult opened = Execute(Read10(0, 8).From(mOwner));
    ASSERT_EQ(opened.srbStatus, 0x01);
    // The read of 8 blocks from the live owner opens the image. Its 4096 bytes match the start of
    // the data.
    EXPECT_TRUE(std::equal(opened.data.begin(), opened.data.end(), data.begin()));
}

} // namespace
} // namespace Qvt
