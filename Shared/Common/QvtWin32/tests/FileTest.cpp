/*
 * Exercises CFile over the Win32 implementation on a POSIX host. The fixture writes and reads host
 * files directly with C++ streams and stat, and hands CFile the matching path from
 * WindowsPath(HostPath(...)). Outcomes are compared as whole CErrorState pairs, so both the code
 * and the Windows reason must match.
 */
#include "Shared/Common/QvtFile.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Win32Error.h"
#include "Shared/Common/QvtWin32/tests/PlatformTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;

class FileTest : public test::PlatformTest {
protected:
    static void WriteHostFile(const std::string& path, const std::string& content)
    {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before CFile opens it.
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string ReadHostFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    static bool HostFileExists(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
};

TEST_F(FileTest, OpenFlagsAccessSharingAndDisposition)
{
    constexpr CErrorState kOpened{};
    constexpr CErrorState kMissing{eQvtError_FileOpen, ERROR_FILE_NOT_FOUND};
    constexpr CErrorState kShared{eQvtError_FileOpen, ERROR_SHARING_VIOLATION};
    struct Case {
        uint32_t flags;
        bool present;
        CErrorState result;
        const char* contentAfter;     // null: no file
        bool writes;                  // the open may write
        CErrorState readerAlongside;  // a second open 0x05 (read, sharing read and write)
        CErrorState writerAlongside;  // a second open 0x04 (read and write, sharing both)
    };
    // Each row gives the flags, whether the file exists first, the open's result, the content
    // afterwards, whether the open may write, and what a reading and a writing second open get.
    // Win32 grants a second open only when each open's access fits within the other's share mode.
    // So these columns show what the first open shares: 0x05 lets both second opens in, while 0x02
    // and 0x06 let neither in.
    const Case cases[] = {
        {0x00, true, kOpened, "old", true, kOpened, kShared},
        {0x00, false, kMissing, nullptr, false, {}, {}},
        {0x01, true, kOpened, "old", false, kOpened, kShared},
        {0x05, true, kOpened, "old", false, kOpened, kOpened},
        {0x08, false, kOpened, "", true, kOpened, kShared},
        {0x08, true, kOpened, "old", true, kOpened, kShared},
        {0x10, true, kOpened, "", true, kOpened, kShared},
        {0x10, false, kOpened, "", true, kOpened, kShared},
        {0x18, true, kOpened, "", true, kOpened, kShared},
        {0x02, true, kOpened, "old", true, kShared, kShared},
        {0x06, true, kOpened, "old", true, kShared, kShared},
        {0x20, true, kOpened, "old", true, kOpened, kShared},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << (c.present ? " present" : " absent"));
        // Each row gets its own file name, so rows never see each other's files.
        const std::string host = HostPath("open" + std::to_string(n++));
        const std::string path = WindowsPath(host);
        if (c.present)
            WriteHostFile(host, "old");
        CFile file;
        ASSERT_TRUE(file.IsntError());
        EXPECT_EQ(file.Open(path.c_str(), c.flags), c.result);
        EXPECT_EQ(file.IsOpened(), c.result.IsntError());
        EXPECT_STREQ(file.GetPath(), path.c_str());
        if (c.contentAfter)
            EXPECT_EQ(ReadHostFile(host), c.contentAfter);
        else
            EXPECT_FALSE(HostFileExists(host));
        // The second opens live only inside this block, so they are closed before the next row.
        if (file.IsOpened()) {
            CFile reader, writer;
            EXPECT_EQ(reader.Open(path.c_str(), CFILE_READ_ONLY | CFILE_SHARE_WRITE), c.readerAlongside);
            EXPECT_EQ(writer.Open(path.c_str(), CFILE_SHARE_WRITE), c.writerAlongside);
            // Writing at offset 0 shows whether the first open got write access; a read-only open
            // fails with ERROR_ACCESS_DENIED.
            EXPECT_EQ(file.Write("new", 0, 3),
                      c.writes ? CErrorState() : CErrorState(eQvtError_FileWrite, ERROR_ACCESS_DENIED));
        }
    }
}

TEST_F(FileTest, ShortReadCountsTheBytesAndZeroFillsTheRest)
{
    const std::string host = HostPath("short");
    std::string content(1000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + 1);
    WriteHostFile(host, content);

    CFile file;
    ASSERT_TRUE(file.Open(WindowsPath(host).c_str(), CFILE_READ_ONLY).IsntError());
    // Prefilling with 0xAA proves that the zeros after the 100 bytes were written by the read, not
    // left over.
    std::vector<char> buffer(512, '\xAA');
    uint32_t moved = 0;
    // Asking for 512 bytes at offset 900 of a 1000-byte file gives 100 bytes and no error.
    EXPECT_EQ(file.Read(buffer.data(), 900, 512, &moved), CErrorState());
    EXPECT_EQ(moved, 100u);
    EXPECT_EQ(std::memcmp(buffer.data(), content.data() + 900, 100), 0);
    EXPECT_EQ(std::vector<char>(buffer.begin() + 100, buffer.end()), std::vector<char>(412, '\0'));

    std::fill(buffer.begin(), buffer.end(), '\xAA');
    // A read wholly past the end is no error either, and it leaves the whole buffer zeroed.
    EXPECT_EQ(file.Read(buffer.data(), 5000, 512), CErrorState());
    EXPECT_EQ(buffer, std::vector<char>(512, '\0'));
}

TEST_F(FileTest, SixtyFourBitPositionsSizeAndLength)
{
    const std::string path = WindowsPath(HostPath("big"));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFILE_CREATE_ALWAYS).IsntError());
    const uint64_t far = 0x140000000ull;  // 5 GiB: a sparse file
    // Seek splits 0x140000000 into a high word of 1 and a low word of 0x40000000, so the write
    // lands past 4 GiB and the size becomes far + 4.
    ASSERT_EQ(file.Write("tail", far, 4), CErrorState());
    uint64_t size = 0;
    ASSERT_EQ(file.GetSize(&size), CErrorState());
    EXPECT_EQ(size, far + 4);
    char tail[4] = {};
    ASSERT_EQ(file.Read(tail, far, 4), CErrorState());
    EXPECT_EQ(std::string(tail, 4), "tail");

    // The length is cut first to two bytes short of the old end, beyond 4 GiB, and then to 10
    // bytes, with the size checked after each cut.
    ASSERT_EQ(file.SetLength(far + 2), CErrorState());
    ASSERT_EQ(file.GetSize(&size), CErrorState());
    EXPECT_EQ(size, far + 2);
    ASSERT_EQ(file.SetLength(10), CErrorState());
    EXPECT_EQ(file.Flush(), CErrorState());
    ASSERT_EQ(file.GetSize(&size), CErrorState());
    EXPECT_EQ(size, 10u);
}

TEST_F(FileTest, TwoOpensShareTheFileIndex)
{
    const std::string host = HostPath("same");
    WriteHostFile(host, "x");
    CFile a, b, other;
    ASSERT_TRUE(a.Open(WindowsPath(host).c_str(), CFILE_READ_ONLY | CFILE_SHARE_WRITE).IsntError());
    ASSERT_TRUE(b.Open(WindowsPath(host).c_str(), CFILE_READ_ONLY | CFILE_SHARE_WRITE).IsntError());
    ASSERT_TRUE(other.Open(WindowsPath(HostPath("other")).c_str(), CFILE_OPEN_ALWAYS).IsntError());
    // ib starts at 1 and ia at 0, so the equality holds only if both calls wrote their index.
    uint64_t ia = 0, ib = 1, io = 0;
    EXPECT_EQ(a.GetFileIndex(&ia), CErrorState());
    EXPECT_EQ(b.GetFileIndex(&ib), CErrorState());
    EXPECT_EQ(other.GetFileIndex(&io), CErrorState());
    EXPECT_EQ(ia, ib);
    EXPECT_NE(ia, io);
}

TEST_F(FileTest, DeleteAndMoveOfAnOpenOrExistingFileAreRefused)
{
    const std::string source = HostPath("source");
    const std::string target = HostPath("target");
    WriteHostFile(source, "source");
    WriteHostFile(target, "target");
    CFile held, tool;
    // The open shares reading and writing but not deletion, so deleting or renaming the file
    // meanwhile fails with a sharing violation.
    ASSERT_TRUE(held.Open(WindowsPath(source).c_str(), CFILE_READ_ONLY | CFILE_SHARE_WRITE).IsntError());
    EXPECT_EQ(tool.Delete(WindowsPath(source).c_str()), CErrorState(eQvtError_FileOperation, ERROR_SHARING_VIOLATION));
    EXPECT_EQ(tool.Move(WindowsPath(source).c_str(), WindowsPath(HostPath("new")).c_str()),
              CErrorState(eQvtError_FileOperation, ERROR_SHARING_VIOLATION));
    ASSERT_TRUE(held.Close().IsntError());

    // With the file closed, the move is refused only because the target exists, and the target
    // keeps its content.
    EXPECT_EQ(tool.Move(WindowsPath(source).c_str(), WindowsPath(target).c_str()),
              CErrorState(eQvtError_FileOperation, ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadHostFile(target), "target");
    EXPECT_EQ(tool.Move(WindowsPath(source).c_str(), WindowsPath(HostPath("new")).c_str()), CErrorState());
    EXPECT_EQ(ReadHostFile(HostPath("new")), "source");
    EXPECT_EQ(tool.Delete(WindowsPath(HostPath("new")).c_str()), CErrorState());
    EXPECT_EQ(tool.Delete(WindowsPath(HostPath("new")).c_str()),
              CErrorState(eQvtError_FileOperation, ERROR_FILE_NOT_FOUND));
}

TEST_F(FileTest, StoredPathsThatCannotBeOpenedGiveTheReason)
{
    // Each path fails in both the open and the delete with the same Windows reason, so the reason
    // reaches both operations unchanged.
    const struct {
        const char* path;
        uint32_t reason;
    } cases[] = {
        {"Q:\\img\\disk.001", ERROR_PATH_NOT_FOUND},        // a drive with no mapping
        {"\\\\server\\share\\disk.001", ERROR_BAD_NETPATH},  // a share with no mapping
        {"Z:\\tmp\\\x81", ERROR_NO_UNICODE_TRANSLATION},     // a lead byte without its second
        {"Z:\\no such folder\\disk.001", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CFile file;
        EXPECT_EQ(file.Open(c.path, CFILE_READ_ONLY), CErrorState(eQvtError_FileOpen, c.reason));
        EXPECT_FALSE(file.IsOpened());
        EXPECT_EQ(file.Delete(c.path), CErrorState(eQvtError_FileOperation, c.reason));
    }
}

TEST_F(FileTest, WritingAFullDeviceFailsDiskFull)
{
    CFile full;
    // A write to this device can fail in WriteFile or by a short count. Both end in
    // eQvtError_FileWrite, and the test expects the disk-full reason.
    ASSERT_EQ(full.Open("Z:\\dev\\full", CFILE_SHARE_WRITE), CErrorState());
    char block[512] = {};
    EXPECT_EQ(full.Write(block, 0, sizeof block), CErrorState(eQvtError_FileWrite, ERROR_DISK_FULL));
}

TEST_F(FileTest, CloseKeepsThePathAndAFailedOpenKeepsItToo)
{
    const std::string path = WindowsPath(HostPath("kept"));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFILE_CREATE_ALWAYS).IsntError());
    EXPECT_EQ(file.Close(), CErrorState());
    EXPECT_FALSE(file.IsOpened());
    EXPECT_STREQ(file.GetPath(), path.c_str());

    const std::string missing = WindowsPath(HostPath("missing"));
    // The failed open stores the new path before CreateFileA fails, replacing the path kept from
    // the closed open.
    EXPECT_EQ(file.Open(missing.c_str(), 0), CErrorState(eQvtError_FileOpen, ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(file.IsOpened());
    EXPECT_STREQ(file.GetPath(), missing.c_str());
}

TEST_F(FileTest, PreconditionsAreAssertions)
{
    // While this object lives, a failed assertion throws AssertionFailure carrying the asserted
    // expression as text. The checks below therefore match the assertion's exact source text.
    test::ScopedThrowingAsserts throwing;
    CFile file;
    char c;
    try {
        (void)file.Read(&c, 0, 1);
        ADD_FAILURE() << "read on a closed file";
    } catch (const test::AssertionFailure& failure) {
        EXPECT_EQ(failure.expression, "IsOpened()");
    }
    ASSERT_TRUE(file.Open(WindowsPath(HostPath("p")).c_str(), CFILE_CREATE_ALWAYS).IsntError());
    try {
        (void)file.Open(WindowsPath(HostPath("q")).c_str(), CFILE_CREATE_ALWAYS);
        ADD_FAILURE() << "open on an open file";
    } catch (const test::AssertionFailure& failure) {
        EXPECT_EQ(failure.expression, "!IsOpened()");
    }
    // The file is open here, so this call exercises the null-buffer precondition.
    EXPECT_THROW((void)file.Write(nullptr, 0, 1), test::AssertionFailure);
}

TEST_F(FileTest, CompressionWhereTheFileSystemHasIt)
{
    CFile file;
    ASSERT_TRUE(file.Open(WindowsPath(HostPath("packed")).c_str(), CFILE_CREATE_ALWAYS).IsntError());
    const CErrorState on = file.SetCompression(true);
    // Where the file system cannot compress, turning compression on fails with
    // ERROR_INVALID_FUNCTION, and turning it off is expected to succeed either way.
    EXPECT_TRUE(on.IsntError() || on == CErrorState(eQvtError_FileCompression, ERROR_INVALID_FUNCTION));
    EXPECT_EQ(file.SetCompression(false), CErrorState());

    struct statfs fs;
    // The tmpfs case runs only when /dev/shm is tmpfs, which has no compression.
    if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == 0x01021994 /* tmpfs: no compression */) {
        // The process id keeps test runs that happen at the same time from sharing the file name.
        const std::string shm = "/dev/shm/qvt-compress-" + std::to_string(::getpid());
        CFile plain;
        ASSERT_TRUE(plain.Open(WindowsPath(shm).c_str(), CFILE_CREATE_ALWAYS).IsntError());
        EXPECT_EQ(plain.SetCompression(true), CErrorState(eQvtError_FileCompression, ERROR_INVALID_FUNCTION));
        EXPECT_EQ(plain.SetCompression(false), CErrorState());
        EXPECT_EQ(plain.Close(), CErrorState());
        ::unlink(shm.c_str());
    }
}

} // namespace
} // namespace Qvt
