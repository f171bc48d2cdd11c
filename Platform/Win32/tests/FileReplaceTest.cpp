// What a program that rewrites a file in place leans on: temporary names made
// exclusively in the file's folder, a move that replaces the file in one
// step as Windows replaces it (refused while another open holds the target),
// and the target's access rights carried over to its replacement.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/ShareAccess.h"
#include "Platform/Win32/tests/Win32TestSupport.h"

namespace Qvt::Win32 {
namespace {

using test::CScopedHandle;
using test::ReadHostFile;
using test::RootFile;
using test::WindowsPath;
using test::WriteHostFile;

// Reads the host permission bits of a path through std::filesystem::status, which follows symbolic
// links.
std::filesystem::perms Permissions(const std::string& path)
{
    return std::filesystem::status(path).permissions();
}

TEST(GetTempFileNameA, CreatesAFreshEmptyFileUnderTheFolderWithThePrefix)
{
    // create_directory only returns false when the folder already exists, so a rerun does not
    // throw.
    std::filesystem::create_directory(RootFile("temp"));
    const std::string folder = WindowsPath(RootFile("temp"));
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        char name[MAX_PATH] = {};
        // With a number of 0 the function picks the number itself and creates the file. Only the
        // first three characters of the prefix are used, so "qvtarken" becomes "qvt".
        const UINT number = GetTempFileNameA(folder.c_str(), "qvtarken", 0, name);
        ASSERT_NE(number, 0u);
        EXPECT_LE(number, 0xFFFFu);
        std::ostringstream expected;
        // The expected name is the folder, one backslash, the short prefix, the number in
        // uppercase hex and ".TMP"; a number of 0x1A2 would give qvt1A2.TMP.
        expected << folder << "\\qvt" << std::hex << std::uppercase << number << ".TMP";
        EXPECT_EQ(name, expected.str());
        names.insert(name);
    }
    // The set drops duplicates, so 20 calls must have given 20 distinct names.
    EXPECT_EQ(names.size(), 20u) << "a name was handed out twice";
    // Every entry in the folder must be one of the handed-out names and empty, so the calls create
    // nothing else.
    for (const auto& entry : std::filesystem::directory_iterator(RootFile("temp"))) {
        if (names.contains(WindowsPath(entry.path().string())))
            EXPECT_EQ(std::filesystem::file_size(entry.path()), 0u);
        else
            ADD_FAILURE() << "a file not handed out: " << entry.path();
    }

    // A given number only forms the name; a folder given with its
    // separator gets no second one.
    char name[MAX_PATH] = {};
    // With a number given, only its low 16 bits form the name and the full value is returned:
    // 0x1BEEF gives abBEEF.TMP. The trailing backslash is not doubled.
    EXPECT_EQ(GetTempFileNameA((folder + "\\").c_str(), "ab", 0x1BEEF, name), 0x1BEEFu);
    EXPECT_EQ(std::string(name), folder + "\\abBEEF.TMP");
    // With a number given, no file is created.
    EXPECT_FALSE(std::filesystem::exists(RootFile("temp/abBEEF.TMP")));
}

TEST(GetTempFileNameA, FailsForAMissingFolderAndANameBeyondMaxPath)
{
    char name[MAX_PATH] = {};
    EXPECT_EQ(GetTempFileNameA(WindowsPath(RootFile("missing")).c_str(), "qvt", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // A 240-character folder name, added to the root and the temporary name, leaves the full path
    // past MAX_PATH.
    const std::string deep = RootFile(std::string(240, 'd'));
    std::filesystem::create_directories(deep);
    EXPECT_EQ(GetTempFileNameA(WindowsPath(deep).c_str(), "qvt", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    // The failed call leaves no file behind.
    EXPECT_TRUE(std::filesystem::is_empty(deep));
}

TEST(MoveFileExA, ReplacesOnlyWhatWindowsWouldReplace)
{
    // Each row sets up the source and, if asked, a target that may be open or read-only. It then
    // moves the source over the target and checks either the replacement or the error with both
    // files untouched.
    const std::string source = RootFile("new");
    const std::string target = RootFile("old");
    const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const struct {
        const char* name;
        DWORD flags;
        bool targetExists;
        bool targetReadOnly;
        DWORD holdAccess; // an open of the target, when not 0
        DWORD holdShare;
        DWORD error; // 0: the target then holds the source's bytes
    } cases[] = {
        {"no target", MOVEFILE_REPLACE_EXISTING, false, false, 0, 0, 0},
        {"a target", MOVEFILE_REPLACE_EXISTING, true, false, 0, 0, 0},
        {"a target, written through", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, true, false, 0, 0, 0},
        {"a target without the flag", 0, true, false, 0, 0, ERROR_ALREADY_EXISTS},
        {"a read-only target", MOVEFILE_REPLACE_EXISTING, true, true, 0, 0, ERROR_ACCESS_DENIED},
        {"a target read, sharing all but delete", MOVEFILE_REPLACE_EXISTING, true, false, GENERIC_READ,
         FILE_SHARE_READ | FILE_SHARE_WRITE, ERROR_SHARING_VIOLATION},
        {"a target written, sharing nothing", MOVEFILE_REPLACE_EXISTING, true, false, GENERIC_READ | GENERIC_WRITE,
         0, ERROR_SHARING_VIOLATION},
        {"a target open, sharing delete", MOVEFILE_REPLACE_EXISTING, true, false, GENERIC_READ, kShareAll, 0},
        {"an unknown flag", MOVEFILE_REPLACE_EXISTING | 0x2, true, false, 0, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target is removed each round so that the no-target row starts without one; remove
        // returns false when the file is absent.
        std::filesystem::remove(target);
        WriteHostFile(source, "new bytes");
        if (c.targetExists)
            WriteHostFile(target, "old bytes");
        CScopedHandle held;
        // The target's open stays alive through the move; whether FILE_SHARE_DELETE is in its
        // sharing mode decides whether the replace is refused.
        if (c.holdAccess != 0) {
            held.Reset(CreateFileA(WindowsPath(target).c_str(), c.holdAccess, c.holdShare, nullptr, OPEN_EXISTING,
                                   0, nullptr));
            ASSERT_TRUE(held.Valid());
        }
        if (c.targetReadOnly)
            std::filesystem::permissions(target, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);

        const BOOL moved = MoveFileExA(WindowsPath(source).c_str(), WindowsPath(target).c_str(), c.flags);
        EXPECT_EQ(moved, c.error == 0);
        if (c.error == 0) {
            EXPECT_EQ(ReadHostFile(target), "new bytes");
            EXPECT_FALSE(std::filesystem::exists(source));
        } else {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(ReadHostFile(source), "new bytes");
            EXPECT_EQ(ReadHostFile(target), "old bytes");
        }
        // The open is closed and the owner write bit restored, so no round leaves the target held
        // or read-only for the next.
        held.Reset();
        std::filesystem::permissions(target, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    }

    // A folder is never replaced; a held source does not move.
    WriteHostFile(source, "new bytes");
    std::filesystem::remove(target);
    // The target is now a folder, which is refused with ERROR_ACCESS_DENIED even with
    // MOVEFILE_REPLACE_EXISTING.
    std::filesystem::create_directory(target);
    EXPECT_FALSE(MoveFileExA(WindowsPath(source).c_str(), WindowsPath(target).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    std::filesystem::remove(target);
    WriteHostFile(target, "old bytes");
    // The source is opened without FILE_SHARE_DELETE, so it cannot be moved and the target keeps
    // its bytes.
    CScopedHandle sourceHeld(CreateFileA(WindowsPath(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(sourceHeld.Valid());
    EXPECT_FALSE(MoveFileExA(WindowsPath(source).c_str(), WindowsPath(target).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadHostFile(target), "old bytes");
}

TEST(MoveFileExA, AReplaceIsRefusedWhileAnotherProcessHoldsTheTarget)
{
    const std::string source = RootFile("new");
    const std::string target = RootFile("old");
    WriteHostFile(source, "new bytes");
    WriteHostFile(target, "old bytes");
    CScopedHandle held(CreateFileA(WindowsPath(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   0, nullptr));
    ASSERT_TRUE(held.Valid());
    // The child tries the replace while the open is held in the parent. The result goes back as
    // the exit status, and _exit skips the child's atexit handlers.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool refused =
            !MoveFileExA(WindowsPath(source).c_str(), WindowsPath(target).c_str(), MOVEFILE_REPLACE_EXISTING) &&
            GetLastError() == ERROR_SHARING_VIOLATION;
        ::_exit(refused ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadHostFile(target), "old bytes");
    // Once the parent's open is closed, the same replace succeeds.
    held.Reset();
    EXPECT_TRUE(MoveFileExA(WindowsPath(source).c_str(), WindowsPath(target).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadHostFile(target), "new bytes");
}

TEST(MoveFileExA, ReadersOfTheNameSeeTheOldFileOrTheNewOneNeverNeither)
{
    const std::string target = RootFile("watched");
    WriteHostFile(target, "0");
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    std::atomic<int> reads{0};
    // Every content written is a non-empty number, so an empty read means the name held no file,
    // or an empty one, at that moment.
    std::thread reader([&] {
        while (!done) {
            const std::string seen = ReadHostFile(target);
            missing += seen.empty() ? 1 : 0;
            ++reads;
        }
    });
    // Each round writes a fresh source under the same name and moves it over the target while the
    // reader keeps reading.
    for (int i = 1; i <= 300; ++i) {
        const std::string source = RootFile("next");
        WriteHostFile(source, std::to_string(i));
        ASSERT_TRUE(MoveFileExA(WindowsPath(source).c_str(), WindowsPath(target).c_str(), MOVEFILE_REPLACE_EXISTING));
    }
    done = true;
    reader.join();
    // At least one read must have happened, or a missing count of zero would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(ReadHostFile(target), "300");
}

TEST(CopyFileSecurityA, GivesTheTargetTheSourcesPermissionBits)
{
    namespace fs = std::filesystem;
    const std::string from = RootFile("from");
    const std::string to = RootFile("to");
    WriteHostFile(from, "a");
    WriteHostFile(to, "b");
    // Three permission sets, each applied to the source in turn; after each copy the target's bits
    // must equal the source's exactly.
    for (const fs::perms perms : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                                  fs::perms::owner_read, fs::perms::owner_all | fs::perms::others_read}) {
        fs::permissions(from, perms);
        EXPECT_TRUE(CopyFileSecurityA(WindowsPath(from).c_str(), WindowsPath(to).c_str()));
        EXPECT_EQ(Permissions(to), perms);
    }
    // A missing source and a missing target both fail with ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(CopyFileSecurityA(WindowsPath(RootFile("absent")).c_str(), WindowsPath(to).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CopyFileSecurityA(WindowsPath(from).c_str(), WindowsPath(RootFile("absent")).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

} // namespace
} // namespace Qvt::Win32
