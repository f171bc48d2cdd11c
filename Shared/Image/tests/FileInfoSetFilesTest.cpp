// The data-file set over real files: reads and writes across data files,
// trimming after an image is written, writes through an imported set and
// reads from a truncated data file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "Platform/Text/WindowsPath.h"
#include "Shared/Image/QvtFileInfo.h"
#include "Shared/Image/tests/ImageTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Flags of 0 open only files that already exist; the OpenFiles test below relies on a missing file
// failing.
constexpr uint32_t kCreate = CFILE_CREATE_ALWAYS;
constexpr uint32_t kOpenExisting = 0;

class FileInfoSetFiles : public test::ImageTest {
protected:
    // A data file in this test's folder: its Linux path, and its stored
    // (Windows) path.
    fs::path HostPath(const std::string& name) const { return fs::path(test::StateRootPath()) / name; }
    // The set stores Windows-form paths, so each host path is converted first. EXPECT rather than
    // ASSERT is used because this helper returns a value.
    std::string StoredPath(const std::string& name) const
    {
        std::string windows;
        EXPECT_TRUE(Text::WindowsPathFromHost(HostPath(name).string(), windows).IsntError());
        return windows;
    }

    // Plans data files of the given sizes named d0, d1, ... and opens them.
    void Plan(CQvtFileInfoSet& set, const std::vector<uint64_t>& sizes, uint32_t openFlags = kCreate)
    {
        // Entries are added back to back, and all paths are set before OpenFiles opens every file.
        for (size_t i = 0; i < sizes.size(); ++i) {
            CQvtFileInfo* entry;
            ASSERT_TRUE(set.AddFileInfo(sizes[i], &entry).IsntError());
            ASSERT_TRUE(entry->SetPath(StoredPath("d" + std::to_string(i)).c_str()).IsntError());
        }
        ASSERT_TRUE(set.OpenFiles(openFlags).IsntError());
    }

    Bytes FileBytes(const std::string& name) const
    {
        std::ifstream in(HostPath(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void WriteHostFile(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(HostPath(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

// uint8_t values wrap after 255, so only the first 256 bytes of a longer run are distinct.
Bytes Counting(size_t n, uint8_t first = 0)
{
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST_F(FileInfoSetFiles, AReadAcrossTwoFilesTakesEachPieceFromItsFile)
{
    CQvtFileInfoSet set;
    Plan(set, {100, 50});
    const Bytes stream = Counting(150);
    // The single write splits into bytes 0..99 in d0 and 100..149 in d1.
    ASSERT_TRUE(set.Write(0, 150, stream.data()).IsntError());
    EXPECT_EQ(FileBytes("d0"), Bytes(stream.begin(), stream.begin() + 100));
    EXPECT_EQ(FileBytes("d1"), Bytes(stream.begin() + 100, stream.end()));

    CQvtFileInfo* entry;
    uint32_t available;
    // FindFileInfo returns the entry holding the position and how many of the requested bytes that
    // entry holds. At 90, entry 0 has 100 - 90 = 10 bytes. At 100, entry 1 holds all 20.
    ASSERT_TRUE(set.FindFileInfo(90, 20, &entry, &available).IsntError());
    EXPECT_EQ(entry, &set.GetFileInfo(0));
    EXPECT_EQ(available, 10u);
    ASSERT_TRUE(set.FindFileInfo(100, 20, &entry, &available).IsntError());
    EXPECT_EQ(entry, &set.GetFileInfo(1));
    EXPECT_EQ(available, 20u);

    Bytes read(20, 0xEE);
    ASSERT_TRUE(set.Read(90, 20, read.data()).IsntError());
    EXPECT_EQ(read, Bytes(stream.begin() + 90, stream.begin() + 110));

    // A read starting at the end, or one ending past 150 (140 + 11 = 151), fails as the end of the
    // stream. A failed find sets the entry to null.
    EXPECT_EQ(set.Read(150, 1, read.data()).ErrorCode(), eQvtError_EndOfStream);
    EXPECT_EQ(set.Read(140, 11, read.data()).ErrorCode(), eQvtError_EndOfStream);
    EXPECT_EQ(set.FindFileInfo(150, 1, &entry, &available).ErrorCode(), eQvtError_EndOfStream);
    EXPECT_EQ(entry, nullptr);
}

// Three planned files of 1000 bytes; the stream ended at 1500 or at 2000.
TEST_F(FileInfoSetFiles, TrimKeepsTheWrittenFilesAndDeletesTheRest)
{
    struct Case {
        uint64_t streamEnd;
        uint64_t lastLength;
    };
    // With an end of 1500, d1 keeps 500 bytes. With an end of 2000, d1 is whole and d2 has no
    // written bytes. Either way d2 must go.
    for (const Case c : {Case{1500, 500}, Case{2000, 1000}}) {
        SCOPED_TRACE(c.streamEnd);
        CQvtFileInfoSet set;
        Plan(set, {1000, 1000, 1000});
        const Bytes stream = Counting(c.streamEnd);
        ASSERT_TRUE(set.Write(0, static_cast<uint32_t>(stream.size()), stream.data()).IsntError());
        // Trimming cuts the set at this recorded total, not at the written length.
        set.SetTotalFileStreamSize(c.streamEnd);
        // d2 exists before trimming because OpenFiles with kCreate made it.
        ASSERT_TRUE(fs::exists(HostPath("d2")));

        ASSERT_TRUE(set.TrimToStreamSize().IsntError());
        EXPECT_EQ(set.FileInfoCount(), 2u);
        EXPECT_EQ(set.MaxFileInfoCount(), 2u);
        EXPECT_EQ(set.TotalFileStreamSize(), c.streamEnd);
        EXPECT_EQ(set.GetFileInfo(0).StreamLength(), 1000u);
        EXPECT_EQ(set.GetFileInfo(1).StreamLength(), c.lastLength);
        EXPECT_FALSE(fs::exists(HostPath("d2")));
        EXPECT_EQ(fs::file_size(HostPath("d1")), c.lastLength);

        test::Golden golden;
        golden.FileSet(2, c.streamEnd)
            .FileEntry(0, 1000, StoredPath("d0"))
            .FileEntry(1000, c.lastLength, StoredPath("d1"));
        Bytes exported(set.GetSizeForExport());
        uint32_t used = 0;
        ASSERT_TRUE(set.Export(exported.data(), static_cast<uint32_t>(exported.size()), used).IsntError());
        EXPECT_EQ(exported, golden.Bytes());

        // Past the end of the trimmed stream nothing is found any more.
        CQvtFileInfo* entry;
        uint32_t available;
        EXPECT_EQ(set.FindFileInfo(c.streamEnd, 1, &entry, &available).ErrorCode(),
                  eQvtError_EndOfStream);
        // The files are closed and removed so that the next iteration's Plan starts from new d0,
        // d1 and d2.
        ASSERT_TRUE(set.CloseFiles().IsntError());
        fs::remove(HostPath("d0"));
        fs::remove(HostPath("d1"));
    }
}

TEST_F(FileInfoSetFiles, TrimStopsAtAFileItCannotDeleteAndLeavesTheSet)
{
    CQvtFileInfoSet set;
    Plan(set, {1000, 1000, 1000});
    const Bytes stream = Counting(1500);
    ASSERT_TRUE(set.Write(0, 1500, stream.data()).IsntError());
    set.SetTotalFileStreamSize(1500);
    // The third file is already gone: its delete fails.
    ASSERT_TRUE(set.CloseFiles().IsntError());
    fs::remove(HostPath("d2"));

    // On that failure the set still holds three entries, and d1 keeps its full length of 1000.
    EXPECT_EQ(set.TrimToStreamSize().ErrorCode(), eQvtError_FileOperation);
    EXPECT_EQ(set.FileInfoCount(), 3u);
    EXPECT_EQ(set.MaxFileInfoCount(), 3u);
    EXPECT_EQ(set.GetFileInfo(1).StreamLength(), 1000u);
}

// An imported entry has no max size: it takes writes inside its recorded
// length, and a write behind the last entry is the end of the stream.
TEST_F(FileInfoSetFiles, AnImportedSetTakesWritesInsideItsLengthAndNeverGrows)
{
    // `made` lives only inside this block; the imported set then opens the same two files as
    // existing ones.
    Bytes stored;
    {
        CQvtFileInfoSet made;
        Plan(made, {100, 50});
        const Bytes stream = Counting(150);
        ASSERT_TRUE(made.Write(0, 150, stream.data()).IsntError());
        stored.resize(made.GetSizeForExport());
        uint32_t used = 0;
        ASSERT_TRUE(made.Export(stored.data(), static_cast<uint32_t>(stored.size()), used).IsntError());
    }

    CQvtFileInfoSet set;
    uint32_t used = 0;
    ASSERT_TRUE(set.Import(stored.data(), static_cast<uint32_t>(stored.size()), used).IsntError());
    ASSERT_TRUE(set.OpenFiles(kOpenExisting).IsntError());

    const Bytes patch(30, 0xA5);
    // This write spans 90..119, crossing from d0 into d1 inside the recorded lengths. The write at
    // 149 touches the last byte.
    ASSERT_TRUE(set.Write(90, 30, patch.data()).IsntError());
    Bytes expected = Counting(150);
    std::fill(expected.begin() + 90, expected.begin() + 120, 0xA5);
    Bytes read(150);
    ASSERT_TRUE(set.Read(0, 150, read.data()).IsntError());
    EXPECT_EQ(read, expected);
    ASSERT_TRUE(set.Write(149, 1, patch.data()).IsntError());

    // 140 + 20 = 160 runs past 150, so the write fails instead of growing d1. Both file sizes stay
    // 100 and 50.
    EXPECT_EQ(set.Write(140, 20, patch.data()).ErrorCode(), eQvtError_EndOfStream);
    EXPECT_EQ(set.Write(150, 1, patch.data()).ErrorCode(), eQvtError_EndOfStream);
    EXPECT_EQ(set.GetFileInfo(1).StreamLength(), 50u);
    EXPECT_EQ(fs::file_size(HostPath("d0")), 100u);
    EXPECT_EQ(fs::file_size(HostPath("d1")), 50u);
}

// A data file shorter than its entry: the read fails instead of handing the
// caller bytes that are not in the file.
TEST_F(FileInfoSetFiles, AReadFromATruncatedDataFileFails)
{
    CQvtFileInfoSet set;
    Plan(set, {100, 50});
    const Bytes stream = Counting(150);
    ASSERT_TRUE(set.Write(0, 150, stream.data()).IsntError());
    ASSERT_TRUE(set.CloseFiles().IsntError());
    // d1 now holds only stream bytes 100..119, while its entry still claims 50 bytes.
    fs::resize_file(HostPath("d1"), 20);
    ASSERT_TRUE(set.OpenFiles(kOpenExisting).IsntError());

    Bytes read(64, 0xEE);
    // The 20 bytes that are still in d1 read normally.
    ASSERT_TRUE(set.Read(100, 20, read.data()).IsntError());
    struct Case {
        uint64_t position;
        uint32_t length;
    };
    // Ending one byte behind the file, across the files, wholly behind it.
    for (const Case c : {Case{100, 21}, Case{90, 31}, Case{119, 2}, Case{140, 5}}) {
        SCOPED_TRACE(c.position);
        const CErrorState error = set.Read(c.position, c.length, read.data());
        EXPECT_EQ(error.ErrorCode(), eQvtError_FileRead);
        EXPECT_EQ(error.SystemError(), CQvtFileInfo::kEndOfFileSystemError);
    }
}

TEST_F(FileInfoSetFiles, OpenFilesStopsAtTheFirstFailureAndCloseFilesClosesAll)
{
    CQvtFileInfoSet set;
    for (const char* name : {"a", "missing", "c"}) {
        CQvtFileInfo* entry;
        ASSERT_TRUE(set.AddFileInfo(10, &entry).IsntError());
        ASSERT_TRUE(entry->SetPath(StoredPath(name).c_str()).IsntError());
    }
    WriteHostFile("a", Bytes(10));
    WriteHostFile("c", Bytes(10));

    // Opening stops at "missing": "a" is left open and "c" is never tried.
    EXPECT_EQ(set.OpenFiles(kOpenExisting).ErrorCode(), eQvtError_FileOpen);
    EXPECT_TRUE(set.GetFileInfo(0).IsOpened());
    EXPECT_FALSE(set.GetFileInfo(1).IsOpened());
    EXPECT_FALSE(set.GetFileInfo(2).IsOpened());

    WriteHostFile("missing", Bytes(10));
    // On the second call the already open "a" is skipped and the other two are opened. CloseFiles
    // then closes all three.
    ASSERT_TRUE(set.OpenFiles(kOpenExisting).IsntError()); // the open one is left alone
    ASSERT_TRUE(set.CloseFiles().IsntError());
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_FALSE(set.GetFileInfo(i).IsOpened());
}

} // namespace
} // namespace Qvt
