/*
 * Tests the Win32 file calls against the host file system. Each test makes files under the state
 * root with host calls, opens them through CreateFileA by their Windows path, and checks results
 * and last errors against the Windows rules and against what stat, ioctl and statfs report. Share
 * modes are checked as a twelve-by-twelve table, within one process and across a fork, and deletes
 * and moves are checked against open handles. Several tests reuse the same names ("held",
 * "folder", "file") and expect mkdir to succeed, so each test needs those names free when it
 * starts.
 */
#include "Platform/Win32/FileApi.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/ShareAccess.h"
#include "Platform/Win32/SyncApi.h"
#include "Platform/Win32/tests/Win32TestSupport.h"

namespace Qvt::Win32 {
namespace {

using test::CScopedHandle;
using test::ReadHostFile;
using test::RootFile;
using test::WindowsPath;
using test::WriteHostFile;

// Uses stat, which follows symbolic links, so a folder counts as present and a dangling link as
// absent.
bool HostFileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Opens with no security attributes and normal attributes. The disposition defaults to opening
// only what exists, so a missing file fails rather than being created.
HANDLE Open(const std::string& hostPath, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING)
{
    return CreateFileA(WindowsPath(hostPath).c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(CreateFileA, DispositionsCreateKeepAndTruncateAsWindowsDoes)
{
    struct Case {
        const char* name;
        DWORD disposition;
        bool present;
        bool opens;
        DWORD lastError;
        const char* contentAfter;  // null: the file does not exist
    };
    const Case cases[] = {
        {"open existing, present", OPEN_EXISTING, true, true, 0, "old"},
        {"open existing, absent", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"open always, present", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {"open always, absent", OPEN_ALWAYS, false, true, 0, ""},
        {"create always, present", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {"create always, absent", CREATE_ALWAYS, false, true, 0, ""},
        {"create new, present", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {"create new, absent", CREATE_NEW, false, true, 0, ""},
        {"truncate existing, present", TRUNCATE_EXISTING, true, true, 0, ""},
        {"truncate existing, absent", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
    };
    // Each case gets its own name (d0, d1, ...), so one case's leftovers cannot decide the next.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = RootFile("d" + std::to_string(n++));
        if (c.present)
            WriteHostFile(path, "old");
        CScopedHandle file(Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, c.disposition));
        EXPECT_EQ(file.Valid(), c.opens);
        // The error is checked on success too: OPEN_ALWAYS and CREATE_ALWAYS report
        // ERROR_ALREADY_EXISTS when they found the file, and the other successes leave 0.
        EXPECT_EQ(GetLastError(), c.lastError);
        // The handle is closed before the host file is read back, so the check sees the file as
        // the call left it; a refused CREATE_NEW keeps "old", and a refused truncate creates
        // nothing.
        file.Reset();
        if (c.contentAfter)
            EXPECT_EQ(ReadHostFile(path), c.contentAfter);
        else
            EXPECT_FALSE(HostFileExists(path));
    }
}

TEST(CreateFileA, RefusesDirectoriesBadArgumentsAndUnconvertiblePaths)
{
    // The state root is a folder; without backup semantics, opening a folder is refused with
    // ERROR_ACCESS_DENIED.
    CScopedHandle folder(Open(Qvt::test::StateRootPath(), GENERIC_READ, FILE_SHARE_READ));
    EXPECT_FALSE(folder.Valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // 6 is no disposition the call accepts.
    CScopedHandle badDisposition(Open(RootFile("x"), GENERIC_READ, FILE_SHARE_READ, 6));
    EXPECT_FALSE(badDisposition.Valid());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Even OPEN_ALWAYS cannot create here: the drive letter leads nowhere, so the error is a
    // missing path.
    CScopedHandle unmapped(CreateFileA("Q:\\x", GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
    EXPECT_FALSE(unmapped.Valid());
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Windows' documented rule for two opens of one file, as the table of valid
// CreateFile pairs states it. Rows are the first open, columns the second, in
// the order of kOpens; 'Y' marks a second open that succeeds.
struct OpenMode {
    DWORD access;
    DWORD share;
    const char* name;
};
// Short aliases keep the table rows readable.
constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
// Order matters: row i and column i of kWindowsSharingTable both mean kOpens[i]. The access steps
// through R, W and RW in groups of four, and within each group the share steps through none, R, W
// and RW.
constexpr OpenMode kOpens[] = {
    {R, 0, "R/-"},      {R, SR, "R/R"},      {R, SW, "R/W"},      {R, SR | SW, "R/RW"},
    {W, 0, "W/-"},      {W, SR, "W/R"},      {W, SW, "W/W"},      {W, SR | SW, "W/RW"},
    {R | W, 0, "RW/-"}, {R | W, SR, "RW/R"}, {R | W, SW, "RW/W"}, {R | W, SR | SW, "RW/RW"},
};
// A second open succeeds only if the first one's share covers the second's access and the second's
// share covers the first's access. Row W/R, column R/W: the first shares read and the second
// reads; the second shares write and the first writes; so 'Y'.
constexpr const char* kWindowsSharingTable[] = {
    "............",  // R/-
    ".Y.Y........",  // R/R
    ".....Y.Y....",  // R/W
    ".Y.Y.Y.Y.Y.Y",  // R/RW
    "............",  // W/-
    "..YY........",  // W/R
    "......YY....",  // W/W
    "..YY..YY..YY",  // W/RW
    "............",  // RW/-
    "...Y........",  // RW/R
    ".......Y....",  // RW/W
    "...Y...Y...Y",  // RW/RW
};

// Tries every second open against an open first one; 'Y' where it succeeded,
// '.' where it failed with ERROR_SHARING_VIOLATION, '?' for any other outcome.
std::string SecondOpens(const std::string& path)
{
    // Each second open closes at the end of its iteration, so only the first open holds the file
    // when the next one is tried. '?' makes an unexpected error show up in the compared string
    // instead of passing as a refusal.
    std::string row;
    for (const OpenMode& second : kOpens) {
        CScopedHandle file(Open(path, second.access, second.share));
        row += file.Valid() ? 'Y' : GetLastError() == ERROR_SHARING_VIOLATION ? '.' : '?';
    }
    return row;
}

TEST(ShareModes, TwoOpensInOneProcessFollowWindowsRule)
{
    const std::string path = RootFile("shared");
    WriteHostFile(path, "data");
    for (size_t i = 0; i < std::size(kOpens); ++i) {
        SCOPED_TRACE(kOpens[i].name);
        // The first open closes at the end of each iteration, so every row starts with only that
        // one open.
        CScopedHandle first(Open(path, kOpens[i].access, kOpens[i].share));
        ASSERT_TRUE(first.Valid());
        EXPECT_EQ(SecondOpens(path), kWindowsSharingTable[i]);
    }
}

TEST(ShareModes, TwoOpensInTwoProcessesFollowWindowsRule)
{
    const std::string path = RootFile("shared");
    WriteHostFile(path, "data");
    for (size_t i = 0; i < std::size(kOpens); ++i) {
        SCOPED_TRACE(kOpens[i].name);
        CScopedHandle first(Open(path, kOpens[i].access, kOpens[i].share));
        ASSERT_TRUE(first.Valid());
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        // The child tries the same twelve opens from another process and writes its row to the
        // pipe. _exit skips exit handlers and the destructors of the child's locals, so the child
        // neither reports test results nor closes the first handle.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string row = SecondOpens(path);
            (void)!::write(pipeFds[1], row.data(), row.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        // The parent's write end is closed above, so the read loop sees end of file if the child
        // writes less than a full row.
        char row[std::size(kOpens) + 1] = {};
        size_t got = 0;
        // Reads until all twelve characters arrive or the pipe ends; at most sizeof row - 1 bytes
        // are read, so the zero terminator stays.
        for (ssize_t n; got < std::size(kOpens) && (n = ::read(pipeFds[0], row + got, sizeof row - 1 - got)) > 0;)
            got += static_cast<size_t>(n);
        ::close(pipeFds[0]);
        // Waits for the child, so no second process still holds the file when the next row begins.
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(std::string(row), kWindowsSharingTable[i]);
    }
}

TEST(ShareModes, RefusedCreateAlwaysLeavesTheFileIntact)
{
    const std::string path = RootFile("kept");
    WriteHostFile(path, "contents");
    CScopedHandle reader(Open(path, GENERIC_READ, FILE_SHARE_READ));
    ASSERT_TRUE(reader.Valid());
    // CREATE_ALWAYS with write access conflicts with a reader that shares only read, and the
    // refusal comes before any truncation, so the contents survive.
    CScopedHandle writer(Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS));
    EXPECT_FALSE(writer.Valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadHostFile(path), "contents");
}

TEST(ShareModes, ClosingReleasesTheFile)
{
    const std::string path = RootFile("released");
    WriteHostFile(path, "x");
    CScopedHandle first(Open(path, GENERIC_READ | GENERIC_WRITE, 0));
    ASSERT_TRUE(first.Valid());
    // The temporary handle closes at the end of this statement. The first open shares nothing, so
    // even a reader that shares everything is refused.
    EXPECT_FALSE(CScopedHandle(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE)).Valid());
    first.Reset();
    EXPECT_TRUE(CScopedHandle(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE)).Valid());
}

TEST(DeleteAndMove, AreRefusedWhileTheFileIsOpenInAnyMode)
{
    const std::string path = RootFile("held");
    const std::string target = RootFile("moved");
    WriteHostFile(path, "held");
    for (const OpenMode& mode : kOpens) {
        SCOPED_TRACE(mode.name);
        // Read and write sharing are added to every mode so that the open always succeeds. Delete
        // sharing is never given, so delete and move must stay refused.
        CScopedHandle file(Open(path, mode.access, mode.share | FILE_SHARE_READ | FILE_SHARE_WRITE));
        ASSERT_TRUE(file.Valid());
        EXPECT_FALSE(DeleteFileA(WindowsPath(path).c_str()));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(MoveFileA(WindowsPath(path).c_str(), WindowsPath(target).c_str()));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(ReadHostFile(path), "held");
    EXPECT_FALSE(HostFileExists(target));

    // The last handle closed at the end of the loop, so the move and the delete now go through.
    EXPECT_TRUE(MoveFileA(WindowsPath(path).c_str(), WindowsPath(target).c_str()));
    EXPECT_TRUE(DeleteFileA(WindowsPath(target).c_str()));
    EXPECT_FALSE(HostFileExists(target));
}

TEST(DeleteAndMove, AreRefusedWhileAnotherProcessHoldsTheFile)
{
    const std::string path = RootFile("held");
    WriteHostFile(path, "held");
    CScopedHandle file(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    ASSERT_TRUE(file.Valid());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status: 0 only when its delete failed with a sharing
    // violation, which needs the parent's open to be seen from another process.
    if (child == 0) {
        const bool refused = !DeleteFileA(WindowsPath(path).c_str()) && GetLastError() == ERROR_SHARING_VIOLATION;
        ::_exit(refused ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(HostFileExists(path));
}

TEST(DeleteAndMove, ReportWindowsErrors)
{
    const std::string source = RootFile("source");
    const std::string target = RootFile("target");
    WriteHostFile(source, "source");
    WriteHostFile(target, "target");

    // MoveFileA does not replace an existing target; both files keep their contents.
    EXPECT_FALSE(MoveFileA(WindowsPath(source).c_str(), WindowsPath(target).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadHostFile(target), "target");
    EXPECT_EQ(ReadHostFile(source), "source");

    EXPECT_FALSE(DeleteFileA(WindowsPath(RootFile("absent")).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(MoveFileA(WindowsPath(RootFile("absent")).c_str(), WindowsPath(RootFile("other")).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing parent folder gives ERROR_PATH_NOT_FOUND, where a missing file in an existing
    // folder gives ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(MoveFileA(WindowsPath(source).c_str(), WindowsPath(RootFile("none/target")).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA(WindowsPath(RootFile("none/absent")).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // DeleteFileA refuses a folder with access denied.
    EXPECT_FALSE(DeleteFileA(WindowsPath(Qvt::test::StateRootPath()).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    struct stat here, shm;
    // Runs only when /dev/shm lies on another device than the state root: a move across devices is
    // refused with ERROR_NOT_SAME_DEVICE, not copied, and nothing appears at the target.
    if (::stat("/dev/shm", &shm) == 0 && ::stat(source.c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
        const std::string elsewhere = "/dev/shm/qvt-move-" + std::to_string(::getpid());
        EXPECT_FALSE(MoveFileA(WindowsPath(source).c_str(), WindowsPath(elsewhere).c_str()));
        EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
        EXPECT_FALSE(HostFileExists(elsewhere));
    }
}

TEST(ReadWrite, TransfersAtTheFilePointerAndStopAtTheEnd)
{
    const std::string path = RootFile("rw");
    CScopedHandle file(Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS));
    ASSERT_TRUE(file.Valid());
    DWORD moved = 0;
    ASSERT_TRUE(WriteFile(file.Get(), "0123456789", 10, &moved, nullptr));
    EXPECT_EQ(moved, 10u);

    // SetFilePointer returns the new position's low word. Reading 16 bytes at 6 of a 10-byte file
    // yields the 4 that remain, and a read at the end succeeds with 0 bytes.
    EXPECT_EQ(SetFilePointer(file.Get(), 6, nullptr, FILE_BEGIN), 6u);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &moved, nullptr));
    EXPECT_EQ(moved, 4u);
    EXPECT_STREQ(buffer, "6789");
    ASSERT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &moved, nullptr));
    EXPECT_EQ(moved, 0u);

    DWORD high = 0;
    EXPECT_EQ(GetFileSize(file.Get(), &high), 10u);
    EXPECT_EQ(high, 0u);
    // SetEndOfFile cuts the file at the pointer, so position 4 leaves "0123".
    EXPECT_EQ(SetFilePointer(file.Get(), 4, nullptr, FILE_BEGIN), 4u);
    ASSERT_TRUE(SetEndOfFile(file.Get()));
    EXPECT_EQ(GetFileSize(file.Get(), nullptr), 4u);
    EXPECT_TRUE(FlushFileBuffers(file.Get()));
    EXPECT_EQ(ReadHostFile(path), "0123");
}

TEST(ReadWrite, SixtyFourBitPositionsAndTheAmbiguousLowWord)
{
    CScopedHandle file(Open(RootFile("far"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS));
    ASSERT_TRUE(file.Valid());
    // With a high word, high 1 and low 0x10 make position 0x100000010. The call returns the low
    // word 0x10 and leaves high at 1.
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(file.Get(), 0x10, &high, FILE_BEGIN), 0x10u);
    EXPECT_EQ(high, 1);
    high = 0;
    SetLastError(99);
    // Position 0xFFFFFFFF is valid, yet its low word equals INVALID_SET_FILE_POINTER. Callers tell
    // it from a failure only by GetLastError being ERROR_SUCCESS, so the 99 set before must be
    // overwritten.
    EXPECT_EQ(SetFilePointer(file.Get(), static_cast<LONG>(0xFFFFFFFF), &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Without a high word, -1 is a negative position and is refused with ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(SetFilePointer(file.Get(), -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
}

TEST(ReadWrite, AccessIsCheckedPerHandle)
{
    const std::string path = RootFile("access");
    WriteHostFile(path, "abc");
    CScopedHandle reader(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    CScopedHandle writer(Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
    ASSERT_TRUE(reader.Valid() && writer.Valid());
    char c;
    DWORD moved;
    EXPECT_FALSE(WriteFile(reader.Get(), "x", 1, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetEndOfFile(reader.Get()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ReadFile(writer.Get(), &c, 1, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // None of the refused calls changed the file.
    EXPECT_EQ(ReadHostFile(path), "abc");
}

TEST(ReadWrite, AFullDeviceFailsWithDiskFull)
{
    // Opens the path under test as the full device; every write to it fails.
    CScopedHandle full(CreateFileA("Z:\\dev\\full", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(full.Valid());
    // Preset to 99 so that the expected 0 shows the call wrote the count even on failure.
    DWORD written = 99;
    EXPECT_FALSE(WriteFile(full.Get(), "data", 4, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 0u);
}

// A folder opens only for its times, with backup semantics; those times,
// and a file's, are set through the handle.
TEST(FileTimes, BackupSemanticsOpenAFolderWhoseTimesAreSetThroughTheHandle)
{
    const std::string folder = RootFile("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    const std::string file = RootFile("file");
    WriteHostFile(file, "data");
    // 2024-01-15 00:00:00.5 UTC, and the start of 1970.
    constexpr uint64_t kWritten = 133497504005000000;
    constexpr uint64_t kAccessed = 116444736000000000;
    // Split into low and high 32 bits. kWritten / 10^7 is 13349750400.5 s; minus the 11644473600 s
    // to 1970 that gives tv_sec 1705276800 and tv_nsec 500000000. kAccessed is exactly that
    // offset, so atime reads 0.
    const FILETIME written{static_cast<DWORD>(kWritten), static_cast<DWORD>(kWritten >> 32)};
    const FILETIME accessed{static_cast<DWORD>(kAccessed), static_cast<DWORD>(kAccessed >> 32)};
    for (const std::string& path : {folder, file}) {
        SCOPED_TRACE(path);
        // FILE_FLAG_BACKUP_SEMANTICS is what lets the folder open; the same call also opens the
        // plain file.
        CScopedHandle handle(CreateFileA(WindowsPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(handle.Valid());
        // A null creation time changes nothing; only the access and write times are set.
        EXPECT_TRUE(SetFileTime(handle.Get(), nullptr, &accessed, &written));
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1705276800);
        EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
        EXPECT_EQ(st.st_atim.tv_sec, 0);
        // A null time stays.
        EXPECT_TRUE(SetFileTime(handle.Get(), nullptr, nullptr, nullptr));
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1705276800);
    }
    CScopedHandle folderHandle(CreateFileA(WindowsPath(folder).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(folderHandle.Valid());
    char byte;
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(folderHandle.Get(), &byte, 1, &read, nullptr)) << "a folder's handle holds no data";
    // Backup semantics only open what is there.
    CScopedHandle replaced(CreateFileA(WindowsPath(folder).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // Backup semantics do not let CREATE_ALWAYS replace a folder; the attempt is refused with
    // access denied.
    EXPECT_FALSE(replaced.Valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FileAttributes, ReadOnlyTakesAFilesWritePermissionsAndLeavesFolders)
{
    const std::string file = RootFile("file");
    WriteHostFile(file, "data");
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    const std::string folder = RootFile("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
    // The path is held by reference, so the strings above must outlive the steps.
    struct Step {
        const std::string& path;
        DWORD attributes;
        mode_t mode;
    };
    // Read-only clears all three write bits (0664 becomes 0444). Normal restores only the owner's
    // write bit, giving 0644 rather than the starting 0664. A folder keeps 0775 whatever the
    // read-only bit.
    const Step steps[] = {
        {file, FILE_ATTRIBUTE_READONLY | 0x20, 0444},
        {file, FILE_ATTRIBUTE_NORMAL, 0644},
        {folder, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY, 0775},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.attributes);
        EXPECT_TRUE(SetFileAttributesA(WindowsPath(step.path).c_str(), step.attributes));
        struct stat st;
        ASSERT_EQ(::stat(step.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, step.mode);
    }
    EXPECT_FALSE(SetFileAttributesA(WindowsPath(RootFile("missing")).c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(CreateDirectoryA, MakesOneFolderAndTellsATakenNameFromAMissingParent)
{
    const std::string folder = RootFile("new folder");
    EXPECT_TRUE(CreateDirectoryA(WindowsPath(folder).c_str(), nullptr));
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(CreateDirectoryA(WindowsPath(folder).c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Parents are not created: a missing one gives ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectoryA(WindowsPath(RootFile("missing/child")).c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FileInformation, IdentifiesTheFileAcrossOpens)
{
    const std::string path = RootFile("same");
    WriteHostFile(path, "12345");
    CScopedHandle a(Open(path, GENERIC_READ, FILE_SHARE_READ));
    CScopedHandle b(Open(path, GENERIC_READ, FILE_SHARE_READ));
    BY_HANDLE_FILE_INFORMATION ia, ib;
    ASSERT_TRUE(GetFileInformationByHandle(a.Get(), &ia));
    ASSERT_TRUE(GetFileInformationByHandle(b.Get(), &ib));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file index is the host inode split into high and low words, so two opens of one path
    // report the same index.
    const uint64_t index = (uint64_t{ia.nFileIndexHigh} << 32) | ia.nFileIndexLow;
    EXPECT_EQ(index, st.st_ino);
    EXPECT_EQ(ib.nFileIndexHigh, ia.nFileIndexHigh);
    EXPECT_EQ(ib.nFileIndexLow, ia.nFileIndexLow);
    EXPECT_EQ(ia.nFileSizeLow, 5u);
    EXPECT_EQ(ia.nNumberOfLinks, 1u);
}

TEST(FileInformation, NamesThemselvesFifosAndDevicesWithoutWaiting)
{
    // A link is not followed when the name itself is asked for; a FIFO
    // without a writer opens at once; what is no regular file says so.
    const std::string target = RootFile("target");
    WriteHostFile(target, "kept");
    ASSERT_EQ(::symlink(target.c_str(), RootFile("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(RootFile("fifo").c_str(), 0600), 0);
    // FILE_FLAG_OPEN_REPARSE_POINT asks for the named entry itself, not the file a link points to.
    const auto openItself = [](const std::string& hostPath, DWORD access) {
        return CreateFileA(WindowsPath(hostPath).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };

    // A link opened as itself cannot be served as data, so the open fails with
    // ERROR_CANT_RESOLVE_FILENAME; without the flag the same name opens the target.
    CScopedHandle link(openItself(RootFile("link"), GENERIC_READ | GENERIC_WRITE));
    EXPECT_FALSE(link.Valid());
    EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
    CScopedHandle followed(Open(RootFile("link"), GENERIC_READ, FILE_SHARE_READ));
    EXPECT_TRUE(followed.Valid());

    // A FIFO and /dev/null both report FILE_ATTRIBUTE_DEVICE. The FIFO has no writer, so an open
    // that waited for one would hang the test.
    struct {
        std::string path;
        DWORD attributes;
    } const cases[] = {{RootFile("fifo"), FILE_ATTRIBUTE_DEVICE},
                       {"/dev/null", FILE_ATTRIBUTE_DEVICE},
                       {target, FILE_ATTRIBUTE_NORMAL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CScopedHandle file(openItself(c.path, GENERIC_READ));
        ASSERT_TRUE(file.Valid());
        BY_HANDLE_FILE_INFORMATION information;
        ASSERT_TRUE(GetFileInformationByHandle(file.Get(), &information));
        EXPECT_EQ(information.dwFileAttributes, c.attributes);
    }
}

TEST(FileInformation, AnOpenOnlyToAskGetsPastEveryShareMode)
{
    const std::string path = RootFile("held");
    WriteHostFile(path, "12345");
    CScopedHandle holder(Open(path, GENERIC_READ | GENERIC_WRITE, 0));
    ASSERT_TRUE(holder.Valid());
    // Access 0 asks for no data, so this open gets past a holder that shares nothing, while a
    // reading open is still refused.
    CScopedHandle asking(Open(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    ASSERT_TRUE(asking.Valid());
    BY_HANDLE_FILE_INFORMATION information;
    ASSERT_TRUE(GetFileInformationByHandle(asking.Get(), &information));
    EXPECT_EQ(information.nFileSizeLow, 5u);
    CScopedHandle reading(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_FALSE(reading.Valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

// Reads the host inode flags with FS_IOC_GETFLAGS; if the open or the ioctl fails, flags stays 0
// and reads as no flag set.
int InodeFlags(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    int flags = 0;
    ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    ::close(fd);
    return flags;
}

// Sends FSCTL_SET_COMPRESSION with the 2-byte format as input and no output buffer.
BOOL SetCompression(HANDLE file, WORD format)
{
    DWORD returned;
    return DeviceIoControl(file, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr);
}

TEST(Compression, FollowsTheFileSystemsFlag)
{
    // The state root's file system keeps the flag (ext4 here); tmpfs has none.
    const std::string path = RootFile("packed");
    CScopedHandle file(Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS));
    ASSERT_TRUE(file.Valid());
    // Where the file system keeps the flag, DEFAULT sets FS_COMPR_FL; elsewhere the call fails
    // with ERROR_INVALID_FUNCTION. Turning compression off must succeed either way.
    if (SetCompression(file.Get(), COMPRESSION_FORMAT_DEFAULT)) {
        EXPECT_TRUE(InodeFlags(path) & FS_COMPR_FL);
    } else {
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    }
    EXPECT_TRUE(SetCompression(file.Get(), COMPRESSION_FORMAT_NONE));
    EXPECT_FALSE(InodeFlags(path) & FS_COMPR_FL);

    struct statfs fs;
    // The refusal is asserted only on tmpfs: setting compression fails there, while clearing it
    // still succeeds.
    if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == 0x01021994 /* tmpfs */) {
        const std::string shm = "/dev/shm/qvt-compress-" + std::to_string(::getpid());
        CScopedHandle plain(Open(shm, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS));
        ASSERT_TRUE(plain.Valid());
        EXPECT_FALSE(SetCompression(plain.Get(), COMPRESSION_FORMAT_DEFAULT));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
        EXPECT_TRUE(SetCompression(plain.Get(), COMPRESSION_FORMAT_NONE));
        // Closed before the unlink.
        plain.Reset();
        ::unlink(shm.c_str());
    }

    file.Reset();
    CScopedHandle reader(Open(path, GENERIC_READ, FILE_SHARE_READ));
    // Changing compression needs write access, so a handle opened only for reading is refused with
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(SetCompression(reader.Get(), COMPRESSION_FORMAT_NONE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    DWORD returned;
    // A control code the call does not handle is expected to fail with ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(DeviceIoControl(reader.Get(), 0x12345, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

TEST(Handles, ClosedAndForeignHandlesAreInvalid)
{
    HANDLE file = Open(RootFile("h"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(file));
    // A second close of the same value fails with ERROR_INVALID_HANDLE, and so does any other use
    // of it.
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD moved;
    EXPECT_FALSE(WriteFile(file, "x", 1, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    CScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    char c;
    // A semaphore handle is valid but is no file, so ReadFile refuses it with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(ReadFile(semaphore.Get(), &c, 1, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // CloseHandle refuses both INVALID_HANDLE_VALUE and null.
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(CloseHandle(nullptr));
}

} // namespace
} // namespace Qvt::Win32
