// The machine's memory and its volumes' space and mount points, judged by
// the system's own tools: /proc/meminfo, df and findmnt.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/SystemInfoApi.h"
#include "Platform/Win32/tests/Win32TestSupport.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt::Win32 {
namespace {

using test::RootFile;
using test::WindowsPath;

// The first line a command printed, without surrounding blanks.
std::string FirstLine(const std::string& command)
{
    // A nonzero exit is recorded as a failure, but the output is still used.
    const Qvt::test::CommandResult result = Qvt::test::RunCommand(command);
    EXPECT_EQ(result.exitCode, 0) << command << ": " << result.output;
    // When there is no newline, npos keeps the whole output. A line of only blanks ends up empty,
    // because find_last_not_of gives npos and npos + 1 wraps to 0.
    std::string line = result.output.substr(0, result.output.find('\n'));
    line.erase(0, line.find_first_not_of(" \t"));
    line.erase(line.find_last_not_of(" \t") + 1);
    return line;
}

TEST(GlobalMemoryStatusEx, AnswersThePhysicalMemoryTheKernelCounts)
{
    uint64_t totalKb = 0;
    std::ifstream meminfo("/proc/meminfo");
    // Only the MemTotal line is used. The number after its 9-character prefix is in kB, hence the
    // multiply by 1024 below.
    for (std::string line; std::getline(meminfo, line);) {
        if (line.rfind("MemTotal:", 0) == 0)
            std::istringstream(line.substr(9)) >> totalKb;
    }
    ASSERT_NE(totalKb, 0u);

    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_EQ(status.ullTotalPhys, totalKb * 1024);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    EXPECT_LE(status.dwMemoryLoad, 100u);

    // A dwLength of 32, short of the structure's size, is refused with ERROR_INVALID_PARAMETER.
    status.dwLength = 32;
    EXPECT_FALSE(GlobalMemoryStatusEx(&status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(GetDiskFreeSpaceEx, AnswersWhatDfSeesForTheVolume)
{
    const std::string root = Qvt::test::StateRootPath();
    const auto dfAvailable = [&] {
        // df prints a header line and then the byte count; tail keeps the count, and FirstLine
        // trims its padding.
        return std::stoull(FirstLine("df -B1 --output=avail '" + root + "' | tail -n 1"));
    };
    const uint64_t before = dfAvailable();
    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(WindowsPath(root).c_str(), &available, &total, &free));
    const uint64_t after = dfAvailable();
    // Other programs write meanwhile: the answer lies between df's two
    // readings, give or take a little more than either saw change.
    const uint64_t slack = 16 << 20;
    // The slack is 16 << 20, which is 16,777,216 bytes.
    EXPECT_GE(available.QuadPart + slack, std::min(before, after));
    EXPECT_LE(available.QuadPart, std::max(before, after) + slack);
    EXPECT_LE(available.QuadPart, free.QuadPart);
    EXPECT_LE(free.QuadPart, total.QuadPart);

    // A file answers for its volume as well; only the free bytes are asked.
    std::ofstream(RootFile("plain")) << "x";
    // Passing null for the total and free outputs is allowed.
    EXPECT_TRUE(GetDiskFreeSpaceExA(WindowsPath(RootFile("plain")).c_str(), &available, nullptr, nullptr));

    // A missing last name gives ERROR_FILE_NOT_FOUND, while a missing parent folder gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(GetDiskFreeSpaceExA(WindowsPath(RootFile("missing")).c_str(), &available, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(GetDiskFreeSpaceExA(WindowsPath(RootFile("gone/missing")).c_str(), &available, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(GetVolumePathName, AnswersTheMountPointFindmntFinds)
{
    const std::string root = Qvt::test::StateRootPath();
    std::filesystem::create_directories(root + "/a/b");
    char volume[260];
    // findmnt is asked only about `root`, so every path must resolve to the mount holding `root`,
    // including a file not yet made and a missing chain of folders.
    for (const std::string& path : {root, root + "/a/b", root + "/a/b/not-yet.qvt", root + "/missing/deeper"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(GetVolumePathNameA(WindowsPath(path).c_str(), volume, sizeof volume));
        std::string expected = WindowsPath(FirstLine("findmnt -n -o TARGET -T '" + root + "'"));
        // A backslash is added only to targets that do not already end in one, so a target that
        // already has it is left as it is.
        if (expected.back() != '\\')
            expected += '\\';
        EXPECT_EQ(volume, expected);
    }

    // Z: paths reach the host's root. /proc is a mount of its own, so a path below it answers with
    // /proc's mount point.
    ASSERT_TRUE(GetVolumePathNameA("Z:\\", volume, sizeof volume));
    EXPECT_STREQ(volume, "Z:\\");
    ASSERT_TRUE(GetVolumePathNameA("Z:\\proc\\self", volume, sizeof volume));
    EXPECT_STREQ(volume, "Z:\\proc\\");

    // "Z:\proc\" and its terminating zero need 9 bytes.
    EXPECT_FALSE(GetVolumePathNameA("Z:\\proc\\self", volume, 8));
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_TRUE(GetVolumePathNameA("Z:\\proc\\self", volume, 9));
}

TEST(GetFileAttributes, TellsWhatIsNeitherFileNorFolder)
{
    ASSERT_EQ(::mkfifo(RootFile("fifo").c_str(), 0600), 0);
    // A FIFO and /dev/null both read as FILE_ATTRIBUTE_DEVICE, with no other attribute bits.
    EXPECT_EQ(GetFileAttributesA(WindowsPath(RootFile("fifo")).c_str()), FILE_ATTRIBUTE_DEVICE);
    EXPECT_EQ(GetFileAttributesA("Z:\\dev\\null"), FILE_ATTRIBUTE_DEVICE);
}

} // namespace
} // namespace Qvt::Win32
