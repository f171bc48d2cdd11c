// The drive folder as the kernel caches it, on the real driver host: an open
// file whose name went away answers on its descriptor; the spellings of one
// name are one file, whose changes show through every spelling at once; and
// the folder and the volume file hand the volume to each other as soon as a
// program closes its file, the folder then showing what the volume holds.
// Where another file system can answer the same steps, its answers are the
// ones expected: the test's own folder stands for a file system that knows
// one spelling of each name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/DriveView/tests/DriveFilesFixture.h"

namespace Qvt::test {
namespace {

// What a call answered, as a word: its value, or the name of its errno.
std::string Answer(long result)
{
    if (result >= 0)
        return std::to_string(result);
    const char* name = ::strerrorname_np(errno);
    return name != nullptr ? name : std::to_string(errno);
}

// Bytes as a transcript shows them: short texts as they are, longer ones
// by their length and a hash.
std::string Shown(const std::string& bytes)
{
    if (bytes.size() <= 16)
        return "\"" + bytes + "\"";
    uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes)
        hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    std::ostringstream shown;
    shown << bytes.size() << " bytes #" << std::hex << (hash & 0xFFFFFF);
    return shown.str();
}

// The bytes at the start of the open file `fd` (up to 64 KiB) as shown, or
// the errno.
std::string ReadFrom(int fd)
{
    std::string bytes(65536, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    if (got < 0)
        return Answer(got);
    bytes.resize(static_cast<size_t>(got));
    return Shown(bytes);
}

// The file at `path` whole, or the errno of its open.
std::string ReadPath(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Answer(fd);
    std::string bytes = ReadFrom(fd);
    ::close(fd);
    return bytes;
}

std::string SizeOf(const fs::path& path)
{
    struct stat status{};
    const int result = ::stat(path.c_str(), &status);
    return result == 0 ? std::to_string(status.st_size) : Answer(result);
}

std::string SizeOf(int fd)
{
    struct stat status{};
    const int result = ::fstat(fd, &status);
    return result == 0 ? std::to_string(status.st_size) : Answer(result);
}

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class FolderCachesTest : public DriveFilesTest {
protected:
    // An AES disk formatted FAT16 by our own creator, mounted, its folder up.
    void SetUp() override
    {
        DriveFilesTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        CreateFatDisk("disk", kDiskBytes, kDriverHostPassphrase);
        mLetter = MountDisk("disk.qvt", mUnit);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(WaitFor([&] { return IsFuseMount(Folder(mLetter)); }));
    }

    fs::path DiskFolder() const { return Folder(mLetter); }
    fs::path DiskVolume() const { return VolumeFile(mLetter); }

    // A folder of an ordinary file system, empty: where the expected answers
    // come from.
    fs::path OracleFolder(const std::string& name) const
    {
        const fs::path folder = HostPath("oracle") / name;
        fs::create_directories(folder);
        return folder;
    }

    QvtUnitAddress mUnit = 0;
    char mLetter = 0;
};

// A file removed or replaced while it is open goes on answering every call on
// its descriptor (fstat among them, after writes), as on any Linux file system,
// Python's temporary files included; once closed it leaves no lost clusters.
TEST_F(FolderCachesTest, OpenFileAnswersAfterItsNameWentAway)
{
    struct SRow {
        const char* what;
        std::string (*steps)(const fs::path& folder);
    };
    const SRow rows[] = {
        {"removed while open",
         [](const fs::path& folder) {
             std::ostringstream said;
             const fs::path path = folder / "暂存.txt";
             const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
             said << "write " << Answer(::write(fd, "12345", 5)) << "\n";
             said << "unlink " << Answer(::unlink(path.c_str())) << "\n";
             said << "fstat " << SizeOf(fd) << "\n";
             said << "write " << Answer(::write(fd, "678", 3)) << "\n";
             said << "fstat " << SizeOf(fd) << "\n";
             said << "read " << ReadFrom(fd) << "\n";
             said << "ftruncate " << Answer(::ftruncate(fd, 3)) << " fstat " << SizeOf(fd) << "\n";
             const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
             said << "futimens " << Answer(::futimens(fd, times));
             struct stat status{};
             said << " mtime " << (::fstat(fd, &status) == 0 ? std::to_string(status.st_mtime) : Answer(-1)) << "\n";
             said << "fchmod " << Answer(::fchmod(fd, 0400)) << "\n";
             said << "fsync " << Answer(::fsync(fd)) << "\n";
             said << "close " << Answer(::close(fd)) << "\n";
             said << "stat " << SizeOf(path) << "\n";
             return said.str();
         }},
        {"replaced by a rename while open",
         [](const fs::path& folder) {
             std::ostringstream said;
             const fs::path path = folder / "账本.txt";
             const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
             said << "write " << Answer(::write(fd, "old data", 8)) << "\n";
             WriteText(folder / "账本.新", "new");
             said << "rename " << Answer(::rename((folder / "账本.新").c_str(), path.c_str())) << "\n";
             said << "fstat " << SizeOf(fd) << "\n";
             said << "read " << ReadFrom(fd) << "\n";
             said << "pwrite " << Answer(::pwrite(fd, "+", 1, 8)) << " fstat " << SizeOf(fd) << "\n";
             said << "by name " << ReadPath(path) << "\n";
             said << "close " << Answer(::close(fd)) << "\n";
             said << "by name " << ReadPath(path) << " stat " << SizeOf(path) << "\n";
             return said.str();
         }},
        {"Python's temporary files",
         [](const fs::path& folder) {
             const CommandResult ran = RunCommand(
                 "LC_ALL=C.UTF-8 python3 -c 'import os,sys,tempfile\nd=sys.argv[1]\n"
                 "with tempfile.TemporaryFile(dir=d,prefix=\"临时\") as f:\n"
                 " f.write(b\"x\"*100000); f.flush(); print(os.fstat(f.fileno()).st_size)\n"
                 " f.seek(0); print(len(f.read())); f.truncate(10); print(os.fstat(f.fileno()).st_size)\n"
                 "fd,name=tempfile.mkstemp(dir=d,prefix=\"临时\")\n"
                 "os.write(fd,b\"abc\"); os.unlink(name); os.write(fd,b\"de\")\n"
                 "print(os.fstat(fd).st_size, os.fstat(fd).st_nlink); os.close(fd)\n"
                 "print(os.listdir(d))' " +
                 Quoted(folder.string()) + " 2>&1");
             return ran.output + "exit " + std::to_string(ran.exitCode);
         }},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string expected = row.steps(OracleFolder(row.what));
        fs::create_directories(DiskFolder() / row.what);
        EXPECT_EQ(row.steps(DiskFolder() / row.what), expected);
    }
    // What the removed files held went back to the free clusters.
    ExpectFsckClean(DiskVolume());
}

// One file is one file to the kernel whatever its spelling: a write, a
// truncation, a rename or a removal through one spelling shows at once
// through another, on a descriptor opened (and read) before, by stat and by
// a new open; a name made through one spelling is found through another.
// The answers are those of one spelling on an ordinary file system.
TEST_F(FolderCachesTest, EverySpellingOfANameIsTheSameFile)
{
    struct SSpelling {
        const char* stored;
        const char* other;
    };
    const SSpelling spellings[] = {
        {"readme.txt", "README.TXT"},
        {"Mixed报告.txt", "mIXED报告.TXT"},
        {"Docs/文件.txt", "DOCS/文件.txt"},
        {"资料/Notes.md", "资料/nOTES.md"},
    };
    enum class EAction { Write, Truncate, Rename, Remove, Create };
    const std::pair<EAction, const char*> actions[] = {
        {EAction::Write, "write"},   {EAction::Truncate, "truncate"}, {EAction::Rename, "rename"},
        {EAction::Remove, "remove"}, {EAction::Create, "create"},
    };
    const std::string content = Pattern(3000, 'c');
    // The steps of one row in `folder`: the file made under `stored`,
    // watched through `watch`, changed through `act`.
    const auto row = [&](const fs::path& folder, const std::string& stored, const std::string& act,
                         const std::string& watch, EAction action) {
        std::ostringstream said;
        fs::create_directories((folder / stored).parent_path());
        int watching = -1;
        if (action != EAction::Create) {
            WriteText(folder / stored, content);
            watching = ::open((folder / watch).c_str(), O_RDONLY | O_CLOEXEC);
            said << "before " << ReadFrom(watching) << "\n";
        } else {
            said << "before " << SizeOf(folder / watch) << "\n";
        }
        const fs::path through = folder / act;
        switch (action) {
        case EAction::Write: {
            const int fd = ::open(through.c_str(), O_WRONLY | O_CLOEXEC);
            said << "write " << Answer(::pwrite(fd, "NEW!", 4, 0)) << "\n";
            ::close(fd);
            break;
        }
        case EAction::Truncate:
            said << "truncate " << Answer(::truncate(through.c_str(), 100)) << "\n";
            break;
        case EAction::Rename:
            said << "rename " << Answer(::rename(through.c_str(), (through.parent_path() / "改名.txt").c_str()))
                 << "\n";
            break;
        case EAction::Remove:
            said << "remove " << Answer(::unlink(through.c_str())) << "\n";
            break;
        case EAction::Create: {
            const int fd = ::open(through.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            said << "create " << Answer(::write(fd, "made", 4)) << "\n";
            ::close(fd);
            break;
        }
        }
        if (watching >= 0) {
            said << "descriptor " << SizeOf(watching) << " " << ReadFrom(watching) << "\n";
            ::close(watching);
        }
        said << "stat " << SizeOf(folder / watch) << "\n";
        said << "open " << ReadPath(folder / watch) << "\n";
        return said.str();
    };
    int number = 0;
    for (const SSpelling& spelling : spellings) {
        for (const auto& [action, name] : actions) {
            SCOPED_TRACE(std::string(spelling.stored) + " " + name);
            const std::string row1 = "行" + std::to_string(number++);
            const std::string expected = row(OracleFolder(row1), spelling.stored, spelling.stored,
                                             spelling.stored, action);
            EXPECT_EQ(row(DiskFolder() / row1, spelling.stored, spelling.other, spelling.stored, action), expected)
                << "changed through " << spelling.other;
            const std::string row2 = "行" + std::to_string(number++);
            EXPECT_EQ(row(DiskFolder() / row2, spelling.stored, spelling.stored, spelling.other, action), expected)
                << "watched through " << spelling.other;
        }
    }
}

// A folder read in several steps, with one of its folders removed and
// another renamed (through another spelling) between them: what the reading
// tells the kernel of the names it may keep is how they are then, so that
// neither old name is found after the reading.
TEST_F(FolderCachesTest, AFolderReadAcrossChangesTellsTheKernelHowTheyAreNow)
{
    constexpr int kFolders = 60;
    const fs::path folder = DiskFolder() / "列表";
    const auto name = [](int i) { return "Folder" + std::to_string(i) + "目录"; };
    for (int i = 0; i < kFolders; ++i)
        fs::create_directories(folder / name(i));
    // Looked up before, as a program listing the folder would have.
    for (int i = 0; i < kFolders; ++i)
        ASSERT_TRUE(fs::is_directory(folder / name(i)));

    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A buffer of a few entries: the kernel's next reading of the folder
    // starts at the entries changed meanwhile.
    std::vector<char> buffer(128);
    const auto readSome = [&] { return ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size()); };
    ASSERT_GT(readSome(), 0);

    ASSERT_EQ(Answer(::rmdir((folder / name(5)).c_str())), "0");
    ASSERT_EQ(Answer(::rename((folder / "FOLDER6目录").c_str(), (folder / "改名").c_str())), "0");

    long got = 0;
    while ((got = readSome()) > 0) {
    }
    EXPECT_EQ(got, 0) << Answer(got);
    ::close(fd);
    EXPECT_EQ(SizeOf(folder / name(5)), "ENOENT");
    EXPECT_EQ(SizeOf(folder / name(6)), "ENOENT");
    EXPECT_TRUE(fs::is_directory(folder / "改名"));
}

// Right after a program closed its file in the folder, the volume file opens
// for writing; right after it closed the volume file, the folder writes.
TEST_F(FolderCachesTest, FolderAndVolumeFileHandOverAtClose)
{
    constexpr int kRounds = 300;
    const fs::path file = DiskFolder() / "交接.txt";
    std::vector<std::string> failures;
    for (int round = 0; round < kRounds && failures.size() < 5; ++round) {
        const std::string text = "第" + std::to_string(round) + "轮";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            failures.push_back("folder, round " + std::to_string(round) + ": " + Answer(-1));
        }
        if (fd >= 0)
            ::close(fd);
        const int volume = ::open(DiskVolume().c_str(), O_RDWR | O_CLOEXEC);
        if (volume < 0) {
            failures.push_back("volume file, round " + std::to_string(round) + ": " + Answer(-1));
            continue;
        }
        char boot[512];
        if (::pread(volume, boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot))
            failures.push_back("volume file read, round " + std::to_string(round) + ": " + Answer(-1));
        ::close(volume);
    }
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    EXPECT_EQ(ReadAll(file), "第" + std::to_string(kRounds - 1) + "轮");

    // A descriptor that outlived a close of its duplicate goes on writing
    // after the volume file had the volume meanwhile.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int kept = ::dup(fd);
    ::close(fd);
    const int volume = ::open(DiskVolume().c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(volume, 0) << Answer(volume);
    if (volume >= 0)
        ::close(volume);
    // Over "第299" of "第299轮".
    EXPECT_EQ(::pwrite(kept, "留下", 6, 0), 6) << Answer(-1);
    EXPECT_EQ(::close(kept), 0);
    EXPECT_EQ(ReadAll(file), "留下轮");
}

// A volume written through the volume file is what the folder shows as soon
// as the file is closed: names only the old volume had are gone, names only
// the new one has are there with their bytes (none read from the kernel's
// cache of the old), and a name the new volume lacks can be made. A folder
// that a program holds open (a shell's working folder) serves on.
TEST_F(FolderCachesTest, VolumeWrittenThroughItsFileIsWhatTheFolderShows)
{
    const fs::path folder = DiskFolder();
    fs::create_directories(folder / "资料");
    WriteText(folder / "资料" / "报告.txt", "quarterly report");
    WriteText(folder / "共.txt", "first");
    WriteText(folder / "甲.txt", "甲");
    const std::string first = ReadAll(DiskVolume());
    ASSERT_EQ(ReadAll(folder / "共.txt"), "first");
    fs::remove(folder / "甲.txt");
    WriteText(folder / "乙.txt", "乙");
    const std::string shared = Pattern(5000, 's');
    WriteText(folder / "共.txt", shared);
    const std::string second = ReadAll(DiskVolume());
    ASSERT_EQ(first.size(), kDiskBytes);
    ASSERT_EQ(second.size(), kDiskBytes);

    // What tells the two volumes apart: their tables and root folder, and
    // the data sectors in which they differ.
    const auto* boot = reinterpret_cast<const uint8_t*>(first.data());
    const uint32_t sectorBytes = LoadLE16(boot + 11);
    ASSERT_EQ(sectorBytes, 512u);
    const uint64_t dataStart = LoadLE16(boot + 14) + uint64_t{boot[16]} * LoadLE16(boot + 22) +
                               (LoadLE16(boot + 17) * 32u + sectorBytes - 1) / sectorBytes;
    std::vector<std::pair<uint64_t, uint64_t>> spans; // byte offset, length
    for (uint64_t sector = 0; sector < kDiskBytes / sectorBytes; ++sector) {
        const uint64_t at = sector * sectorBytes;
        if (sector >= dataStart && first.compare(at, sectorBytes, second, at, sectorBytes) == 0)
            continue;
        if (!spans.empty() && spans.back().first + spans.back().second == at)
            spans.back().second += sectorBytes;
        else
            spans.emplace_back(at, sectorBytes);
    }

    const int held = ::open((folder / "资料").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    constexpr int kRounds = 120;
    std::vector<std::string> failures;
    for (int round = 0; round < kRounds && failures.size() < 5; ++round) {
        const bool toFirst = round % 2 == 0;
        const std::string& image = toFirst ? first : second;
        const int volume = ::open(DiskVolume().c_str(), O_RDWR | O_CLOEXEC);
        if (volume < 0) {
            failures.push_back("volume file, round " + std::to_string(round) + ": " + Answer(-1));
            break;
        }
        for (const auto& [at, length] : spans)
            if (::pwrite(volume, image.data() + at, length, static_cast<off_t>(at)) != static_cast<ssize_t>(length))
                failures.push_back("volume write, round " + std::to_string(round) + ": " + Answer(-1));
        ::close(volume);

        const std::string there = toFirst ? "甲.txt" : "乙.txt";
        const std::string gone = toFirst ? "乙.txt" : "甲.txt";
        std::ostringstream seen;
        seen << there << " " << ReadPath(folder / there) << ", " << gone << " " << SizeOf(folder / gone)
             << ", 共.txt " << (ReadPath(folder / "共.txt") == Shown(toFirst ? "first" : shared) ? "new" : "old");
        const int made = ::open((folder / gone).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        seen << ", made " << (made >= 0 ? "ok" : Answer(made));
        if (made >= 0) {
            ::close(made);
            ::unlink((folder / gone).c_str());
        }
        const int report = ::openat(held, "报告.txt", O_RDONLY | O_CLOEXEC);
        seen << ", held " << (report >= 0 ? ReadFrom(report) : Answer(report));
        if (report >= 0)
            ::close(report);
        const std::string expected = there + " " + Shown(toFirst ? "甲" : "乙") + ", " + gone +
                                     " ENOENT, 共.txt new, made ok, held " + Shown("quarterly report");
        if (seen.str() != expected)
            failures.push_back("round " + std::to_string(round) + ": " + seen.str());
    }
    ::close(held);
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    ExpectFsckClean(DiskVolume());
}

} // namespace
} // namespace Qvt::test
