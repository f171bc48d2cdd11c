// The log's file: one line per call with the program, its pid, the level and
// the text; a text cannot break its line; the file is moved aside once it
// passes its size and three older files are kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Log/SystemLog.h"

namespace Qvt::Log {
namespace {

namespace fs = std::filesystem;

class SystemLogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qvt-log-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mRoot = pattern;
        ::setenv("QVT_LOG", "file", 1);
        OpenSystemLog("qvttest", mRoot.string());
    }
    void TearDown() override
    {
        CloseSystemLog();
        ::unsetenv("QVT_LOG");
        fs::remove_all(mRoot);
    }
    std::vector<std::string> Lines(const fs::path& path) const
    {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    fs::path mRoot;
};

TEST_F(SystemLogFile, EachCallIsOneLineWithProgramLevelAndText)
{
    const fs::path file = mRoot / "log" / "qvttest.log";
    EXPECT_EQ(SystemLogPlace(), file.string());
    EXPECT_EQ(fs::status(mRoot / "log").permissions() & fs::perms::all, fs::perms::all);
    LogLine(ELevel::Info, "mounted %s on unit %u", "/资料/表.qvt", 3u);
    LogLine(ELevel::Error, "cannot open %s: %s", "x\nforged line", OsErrorText(EACCES).c_str());
    const std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 2u);
    const std::string pid = "qvttest[" + std::to_string(::getpid()) + "] ";
    EXPECT_NE(lines[0].find(pid + "info: mounted /资料/表.qvt on unit 3"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(pid + "error: cannot open x forged line: Permission denied"), std::string::npos)
        << lines[1];
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SystemLogFile, AFullFileIsMovedAsideAndThreeOldOnesAreKept)
{
    const std::string text(1000, 'x');
    // Enough for a little over four files of 1 MiB.
    for (int i = 0; i < 4300; ++i)
        LogLine(ELevel::Info, "%d %s", i, text.c_str());
    const fs::path file = mRoot / "log" / "qvttest.log";
    for (const char* kept : {".1", ".2", ".3"}) {
        SCOPED_TRACE(kept);
        ASSERT_TRUE(fs::exists(file.string() + kept));
        EXPECT_GE(fs::file_size(file.string() + kept), 1u << 20);
        EXPECT_LT(fs::file_size(file.string() + kept), (1u << 20) + 1100);
    }
    EXPECT_FALSE(fs::exists(file.string() + ".4"));
    // The newest line is in the current file, the lines before it in .1.
    const std::vector<std::string> current = Lines(file);
    ASSERT_FALSE(current.empty());
    EXPECT_NE(current.back().find("info: 4299 x"), std::string::npos);
    const std::vector<std::string> older = Lines(file.string() + ".1");
    const int first = std::stoi(current.front().substr(current.front().find("info: ") + 6));
    EXPECT_NE(older.back().find("info: " + std::to_string(first - 1) + " x"), std::string::npos);
}

TEST_F(SystemLogFile, NoOpenLogWritesNothing)
{
    CloseSystemLog();
    EXPECT_EQ(SystemLogPlace(), "");
    LogLine(ELevel::Error, "nowhere");
    EXPECT_TRUE(Lines(mRoot / "log" / "qvttest.log").empty());
}

// log/ is shared by every user, like /tmp: what another user planted there
// (a link for the folder, a second name for a file elsewhere) must not make
// the program write outside its own files.
TEST_F(SystemLogFile, PlantedLinksAreNeverWrittenThrough)
{
    CloseSystemLog();
    const fs::path elsewhere = mRoot / "elsewhere";
    fs::create_directory(elsewhere);
    fs::remove_all(mRoot / "log");
    fs::create_directory_symlink(elsewhere, mRoot / "log");
    OpenSystemLog("qvttest", mRoot.string());
    LogLine(ELevel::Info, "through a folder link");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(SystemLogPlace(), "");
    CloseSystemLog();

    fs::remove(mRoot / "log");
    fs::create_directory(mRoot / "log");
    const fs::path target = elsewhere / "kept";
    std::ofstream(target) << "kept\n";
    fs::create_hard_link(target, mRoot / "log" / "qvttest.log");
    OpenSystemLog("qvttest", mRoot.string());
    LogLine(ELevel::Info, "beside a hard link");
    EXPECT_EQ(Lines(target), std::vector<std::string>{"kept"});
    const fs::path own = mRoot / "log" / ("qvttest-" + std::to_string(::getuid()) + ".log");
    EXPECT_EQ(SystemLogPlace(), own.string());
    ASSERT_EQ(Lines(own).size(), 1u);
    EXPECT_NE(Lines(own)[0].find("beside a hard link"), std::string::npos);
}

} // namespace
} // namespace Qvt::Log
