// Folder searches (order, attributes, links, names the code page cannot
// hold), the file-time conversions into DOS date-times and file copies.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/FileCopyApi.h"
#include "Platform/Win32/FileTimeApi.h"
#include "Platform/Win32/FindFileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "Platform/Win32/Win32Time.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Win32 {
namespace {

namespace fs = std::filesystem;

// Converts a host path into the form the Win32 calls take, and fails the test when there is none;
// the test still goes on with whatever string comes back.
std::string Windows(const std::string& host)
{
    std::string windows;
    EXPECT_FALSE(Text::WindowsPathFromHost(host, windows).IsError()) << host;
    return windows;
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before any later search or copy reads it.
void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Binary mode keeps every byte as stored; a file that cannot be opened reads as an empty string.
std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One entry as the tests compare it. The defaulted equality lets whole result vectors go to
// EXPECT_EQ, and the printer below shows any mismatch.
struct SFound {
    std::string name; // UTF-8
    DWORD attributes;
    uint64_t size;
    bool operator==(const SFound&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SFound& found)
{
    // Switches back to decimal after the attributes, so the size and anything printed later are
    // not shown in hex.
    return out << found.name << " 0x" << std::hex << found.attributes << std::dec << " " << found.size;
}

// Every entry a search answers, and the errors of those it skips.
std::vector<SFound> Search(const std::string& pattern, std::vector<DWORD>* skipped = nullptr)
{
    std::vector<SFound> found;
    WIN32_FIND_DATAA data;
    // A failed first call yields an empty list and leaves no handle to close; tests that need that
    // error call FindFirstFileA themselves.
    const HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    // more starts TRUE so the entry filled by FindFirstFileA is kept on the first pass; later
    // passes keep only entries that FindNextFileA filled successfully.
    for (BOOL more = TRUE;;) {
        if (more) {
            std::string name;
            // Names arrive in code page 936 and are turned into UTF-8, so they compare with the
            // UTF-8 literals in the tests.
            EXPECT_FALSE(Text::Utf8FromCp936(data.cFileName, name).IsError());
            // The size is rebuilt from its two 32-bit halves: a 6-byte file gives high 0 and low
            // 6.
            found.push_back({name, data.dwFileAttributes, uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow});
        }
        more = FindNextFileA(search, &data);
        // Only ERROR_NO_MORE_FILES ends the search. Any other failure skips that one entry, is
        // recorded when the caller asked for it, and the loop asks for the next entry.
        if (!more && GetLastError() == ERROR_NO_MORE_FILES)
            break;
        if (!more && skipped)
            skipped->push_back(GetLastError());
    }
    // The close is checked here, and TearDown checks the handle count, so a search left open shows
    // up twice.
    EXPECT_TRUE(FindClose(search));
    return found;
}

class FindFileApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from an empty folder that holds only "sub", so listings contain nothing
        // left by an earlier run.
        mRoot = test::StateRootPath() + "/find";
        fs::remove_all(mRoot);
        fs::create_directories(mRoot + "/sub");
        // TearDown expects this count again, so any handle a test leaves open fails that test.
        mHandles = OpenHandleCount();
    }
    void TearDown() override { EXPECT_EQ(OpenHandleCount(), mHandles) << "every search was closed"; }

    std::string mRoot;
    size_t mHandles = 0;
};

TEST_F(FindFileApi, AFolderListsDotsFirstThenItsNamesInUpperCaseOrder)
{
    // Each file holds its own UTF-8 name, so its size is the name's byte count: ".hidden" 7,
    // "α.txt" 6, "乗.txt" 7.
    for (const char* name : {"b.txt", "A.txt", "_x", ".hidden", "乗.txt", "Β.txt", "α.txt", "Z.txt"})
        Write(mRoot + "/" + name, name);
    // Mode 0444 makes this file show 0x01 (read-only) alone, where the writable files carry 0x20.
    // Directories show 0x10 with size 0.
    Write(mRoot + "/ro.txt", "ro");
    ::chmod((mRoot + "/ro.txt").c_str(), 0444);

    // "_" (0x5F) sorts after every upper-case letter, though it is below
    // the lower-case ones; "α" as "Α" (U+0391), so before "Β" (U+0392);
    // 乗 after them.
    const std::vector<SFound> expected = {
        {".", 0x10, 0},          {"..", 0x10, 0},       {".hidden", 0x20, 7}, {"A.txt", 0x20, 5},
        {"b.txt", 0x20, 5},      {"ro.txt", 0x01, 2},   {"sub", 0x10, 0},     {"Z.txt", 0x20, 5},
        {"_x", 0x20, 2},         {"α.txt", 0x20, 6},    {"Β.txt", 0x20, 6},   {"乗.txt", 0x20, 7},
    };
    // "." and ".." come first, then the names compared upper-cased. ".hidden" starts with 0x2E,
    // which is below any letter, and "b.txt" sorts as "B.TXT", between "A.txt" and "ro.txt".
    EXPECT_EQ(Search(Windows(mRoot) + "\\*.*"), expected);
    // "*" and "*.*" list the same entries, including names with no dot such as "sub" and "_x".
    EXPECT_EQ(Search(Windows(mRoot) + "\\*"), expected);

    const std::vector<SFound> texts = {{"A.txt", 0x20, 5}, {"b.txt", 0x20, 5}, {"Z.txt", 0x20, 5},
                                       {"α.txt", 0x20, 6}, {"Β.txt", 0x20, 6}, {"乗.txt", 0x20, 7}};
    // "?" matches one character, not one byte, so "α" and "乗" each count as one. "_x", "ro.txt"
    // and ".hidden" have longer stems and are left out, and "TXT" matches "txt".
    EXPECT_EQ(Search(Windows(mRoot) + "\\?.TXT"), texts) << "wildcards match in any case";
}

TEST_F(FindFileApi, APlainNameFindsItselfAndWhatIsNotThereFindsNothing)
{
    Write(mRoot + "/report.doc", "report");
    // A pattern with no wildcard returns just that entry, a folder included.
    EXPECT_EQ(Search(Windows(mRoot) + "\\report.doc"), (std::vector<SFound>{{"report.doc", 0x20, 6}}));
    EXPECT_EQ(Search(Windows(mRoot) + "\\sub"), (std::vector<SFound>{{"sub", 0x10, 0}}));

    struct Case {
        std::string pattern;
        DWORD error;
    };
    // A missing last component gives ERROR_FILE_NOT_FOUND, also when the folder exists but holds
    // no match. A missing folder on the way, or a drive letter with no folder behind it, gives
    // ERROR_PATH_NOT_FOUND.
    const Case cases[] = {
        {Windows(mRoot) + "\\missing.doc", ERROR_FILE_NOT_FOUND},
        {Windows(mRoot) + "\\sub\\*.doc", ERROR_FILE_NOT_FOUND},
        {Windows(mRoot) + "\\none\\*.*", ERROR_PATH_NOT_FOUND},
        {Windows(mRoot) + "\\none\\x", ERROR_PATH_NOT_FOUND},
        {"Q:\\*.*", ERROR_PATH_NOT_FOUND}, // a letter with no folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        WIN32_FIND_DATAA data;
        EXPECT_EQ(FindFirstFileA(c.pattern.c_str(), &data), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }

    const HANDLE file = CreateFileA((Windows(mRoot) + "\\report.doc").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // FindClose refuses a handle that CreateFileA gave and reports ERROR_INVALID_HANDLE. The file
    // is then closed with CloseHandle, so TearDown's count matches.
    EXPECT_FALSE(FindClose(file)) << "a file is no search";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(file);
}

TEST_F(FindFileApi, LinksReportWhatTheyPointToAndDanglingOnesAreNotListed)
{
    Write(mRoot + "/sub/target.txt", "target");
    // "file-link" points at a file, "sub/up" points back at the root folder, and "dangling" points
    // at nothing.
    fs::create_symlink(mRoot + "/sub/target.txt", mRoot + "/file-link");
    fs::create_symlink(mRoot, mRoot + "/sub/up");
    fs::create_symlink(mRoot + "/gone", mRoot + "/dangling");

    // A link shows its target's size and kind plus 0x400 (reparse point): 0x420 for the file link,
    // whose target "target" gives 6 bytes. "dangling" does not appear at all.
    EXPECT_EQ(Search(Windows(mRoot) + "\\*.*"), (std::vector<SFound>{{".", 0x10, 0},
                                                                       {"..", 0x10, 0},
                                                                       {"file-link", 0x420, 6},
                                                                       {"sub", 0x10, 0}}));
    // The folder link carries 0x410 and size 0.
    EXPECT_EQ(Search(Windows(mRoot) + "\\sub\\up"), (std::vector<SFound>{{"up", 0x410, 0}}));
    WIN32_FIND_DATAA data;
    // Naming a dangling link directly finds nothing either.
    EXPECT_EQ(FindFirstFileA((Windows(mRoot) + "\\dangling").c_str(), &data), INVALID_HANDLE_VALUE);

    // The last entry read being a dangling link is no failure of the folder.
    fs::create_directories(mRoot + "/lonely");
    // The relative target "gone" resolves inside "lonely", where nothing has that name.
    fs::create_symlink("gone", mRoot + "/lonely/dangling");
    // Only the dots come back, and the search still ends and closes normally.
    EXPECT_EQ(Search(Windows(mRoot) + "\\lonely\\*.*"), (std::vector<SFound>{{".", 0x10, 0}, {"..", 0x10, 0}}));
}

TEST_F(FindFileApi, ANameWithoutAWindowsFormFailsItsStepAndTheSearchGoesOn)
{
    Write(mRoot + "/a.txt", "a");
    Write(mRoot + "/b\xF0\x9F\x94\x91.txt", "key"); // an emoji: not in code page 936
    // A colon cannot stand in a Windows file name, so this entry fails too.
    Write(mRoot + "/c:d", "colon");
    Write(mRoot + "/e.txt", "e");
    std::vector<DWORD> skipped;
    // Each bad entry fails only its own FindNextFileA step. "a.txt" before them, and "e.txt" and
    // "sub" after them, are still listed.
    const std::vector<SFound> found = Search(Windows(mRoot) + "\\*.*", &skipped);
    std::vector<std::string> names;
    for (const SFound& entry : found)
        names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.txt", "e.txt", "sub"}));
    // The errors follow listing order. The emoji name sorts before "c:d", so
    // ERROR_NO_UNICODE_TRANSLATION comes first, then ERROR_INVALID_NAME.
    EXPECT_EQ(skipped, (std::vector<DWORD>{ERROR_NO_UNICODE_TRANSLATION, ERROR_INVALID_NAME}));
}

// Whole seconds since the Unix epoch become a FILETIME, with no zone applied.
FILETIME FileTimeOf(time_t seconds)
{
    return FileTimeFromTimespec({seconds, 0});
}

TEST(FileTimeApi, UtcBecomesTheZonesLocalTimeWithDaylightSaving)
{
    // TZ is saved so it can be put back after the loop, or unset again if it was unset, because
    // later tests read local time.
    const std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
    struct Case {
        const char* zone;
        time_t utc;
        int64_t offsetSeconds;
    };
    const Case cases[] = {
        {"Asia/Shanghai", 1700000000, 8 * 3600},
        {"Europe/Berlin", 1700000000, 3600},     // November: standard time
        {"Europe/Berlin", 1690000000, 2 * 3600}, // July: summer time
        {"UTC", 1690000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.utc);
        ::setenv("TZ", c.zone, 1);
        const FILETIME utc = FileTimeOf(c.utc);
        FILETIME local{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
        // Local time is the instant plus the zone's offset at that instant: 1700000000 in Shanghai
        // reads 28800 seconds later.
        EXPECT_EQ(TimespecFromFileTime(local).tv_sec, c.utc + c.offsetSeconds);
        FILETIME back{};
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(TimespecFromFileTime(back).tv_sec, c.utc) << "the inverse call gives the instant back";
    }
    if (saved.empty())
        ::unsetenv("TZ");
    else
        ::setenv("TZ", saved.c_str(), 1);
    ::tzset();
}

TEST(FileTimeApi, DosDateTimesCoverOnly1980To2107)
{
    struct Case {
        time_t seconds; // read as the wall clock, no zone
        BOOL converted;
        WORD date, time;
    };
    // The DOS date packs (year - 1980) << 9 | month << 5 | day, and the time packs hour << 11 |
    // minute << 5 | seconds / 2. So 1980-01-01 gives 0x0021, and 2107-12-31 gives 127 << 9 | 12 <<
    // 5 | 31 = 0xFF9F.
    const Case cases[] = {
        {315532800, TRUE, 0x0021, 0x0000},   // 1980-01-01 00:00:00
        {315532799, FALSE, 0, 0},            // 1979-12-31 23:59:59
        {1700000001, TRUE, 0x576E, 0xB1AA},  // 2023-11-14 22:13:21: odd seconds round down
        {4354819199, TRUE, 0xFF9F, 0xBF7D},  // 2107-12-31 23:59:59
        {4354819200, FALSE, 0, 0},           // 2108-01-01
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const FILETIME time = FileTimeOf(c.seconds);
        // Odd starting values show whether a failed conversion leaves the outputs as they were.
        WORD date = 0x1234, clock = 0x5678;
        EXPECT_EQ(FileTimeToDosDateTime(&time, &date, &clock), c.converted);
        if (c.converted) {
            EXPECT_EQ(date, c.date);
            EXPECT_EQ(clock, c.time);
            FILETIME back{};
            ASSERT_TRUE(DosDateTimeToFileTime(date, clock, &back));
            // The time keeps seconds in two-second steps, so the round trip gives back the even
            // second: 0xB1AA is 22:13:20, and 1700000001 returns as 1700000000.
            EXPECT_EQ(TimespecFromFileTime(back).tv_sec, c.seconds & ~time_t{1});
        } else {
            // Both ends out of range, 1979 and 2108, fail with ERROR_INVALID_PARAMETER.
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
            EXPECT_EQ(date, 0x1234) << "untouched";
        }
    }
}

TEST_F(FindFileApi, CopiesCarryBytesRightsAndTimeAndFailuresLeaveNoHalfFile)
{
    // Three MiB, each byte computed from its offset, so the content is not uniform.
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 1000);
    const std::string source = mRoot + "/stub", copy = mRoot + "/copy.exe";
    Write(source, bytes);
    ::chmod(source.c_str(), 0751);
    // The access time is left alone, and the modification time is set to 1500000000.1234567 s.
    // That is a whole number of 100 ns FILETIME units, so the copy can keep it to the nanosecond.
    const timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 123456700}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    // With the fail-if-exists flag FALSE, the older destination is overwritten, and its mode and
    // modification time become the source's.
    Write(copy, "an older file in the way");
    ASSERT_TRUE(CopyFileA(Windows(source).c_str(), Windows(copy).c_str(), FALSE));
    EXPECT_EQ(Read(copy), bytes);
    struct stat st;
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);

    // With the flag TRUE, an existing destination gives ERROR_FILE_EXISTS and keeps its content.
    EXPECT_FALSE(CopyFileA(Windows(source).c_str(), Windows(copy).c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(Read(copy), bytes);

    const std::string readOnly = mRoot + "/ro.exe";
    Write(readOnly, "keep");
    ::chmod(readOnly.c_str(), 0444);
    // A read-only destination is refused with ERROR_ACCESS_DENIED, and its content stays "keep".
    EXPECT_FALSE(CopyFileA(Windows(source).c_str(), Windows(readOnly).c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read(readOnly), "keep");

    const std::string made = mRoot + "/new.exe";
    EXPECT_FALSE(CopyFileA(Windows(mRoot + "/missing").c_str(), Windows(made).c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A folder as source is refused with ERROR_ACCESS_DENIED, just as a missing source gets
    // ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(CopyFileA(Windows(mRoot + "/sub").c_str(), Windows(made).c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Neither failed copy leaves a file at the destination.
    EXPECT_FALSE(fs::exists(made));
}

} // namespace
} // namespace Qvt::Win32
