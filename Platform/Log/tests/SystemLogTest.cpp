// The log's file: one line per call with the program, its pid, the level and
// the text; a text cannot break its line; the file is moved aside once it
// passes its size and three older files are kept; what another user plants
// in the shared folder neither blocks nor hides it; one user's flood of
// lines is counted instead of written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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

// What another user plants at both of the program's names (FIFOs, with or
// without a reader, or links) neither blocks the program nor hides its log:
// it writes a file of its own under a name nobody could take first, which
// it names, and leaves what was planted as it was.
TEST_F(SystemLogFile, WhatIsPlantedAtBothNamesNeitherBlocksNorHidesTheLog)
{
    const fs::path folder = mRoot / "log";
    const fs::path names[] = {folder / "qvttest.log", folder / ("qvttest-" + std::to_string(::getuid()) + ".log")};
    const fs::path target = mRoot / "目标";
    enum class EPlant { Fifo, FifoWithReader, Link };
    for (const EPlant plant : {EPlant::Fifo, EPlant::FifoWithReader, EPlant::Link}) {
        SCOPED_TRACE(static_cast<int>(plant));
        CloseSystemLog();
        fs::remove_all(folder);
        fs::create_directory(folder);
        std::ofstream(target) << "kept\n";
        std::vector<int> readers;
        for (const fs::path& name : names) {
            if (plant == EPlant::Link) {
                fs::create_symlink(target, name);
                continue;
            }
            ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
            if (plant == EPlant::FifoWithReader)
                readers.push_back(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        }
        // An open that waits on a FIFO would never return: the test's own
        // reader lets it go when it has waited too long.
        std::atomic<bool> logged{false};
        std::thread writer([&] {
            OpenSystemLog("qvttest", mRoot.string());
            LogLine(ELevel::Info, "在种下的名字旁边");
            logged = true;
        });
        for (int waited = 0; !logged && waited < 1000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(logged) << "the log's open waited on what was planted";
        for (const fs::path& name : names) {
            const int unblock = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (unblock >= 0)
                readers.push_back(unblock);
        }
        writer.join();
        for (int reader : readers)
            ::close(reader);

        const fs::path place = SystemLogPlace();
        EXPECT_EQ(place.parent_path(), folder);
        EXPECT_EQ(place.filename().string().rfind("qvttest-" + std::to_string(::getuid()) + "-", 0), 0u) << place;
        const std::vector<std::string> lines = Lines(place);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("在种下的名字旁边"), std::string::npos);
        EXPECT_EQ(Lines(target), std::vector<std::string>{"kept"});
        for (const fs::path& name : names)
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(name))) << name;
    }
}

// A user's lines: a burst passes, the rest are counted once they pass it
// (the first of them says so), and neither another user's lines nor the
// program's own are held back meanwhile.
TEST_F(SystemLogFile, OneUsersFloodIsCountedNotWritten)
{
    {
        const CUserLogScope user(4711);
        for (int i = 0; i < 500; ++i)
            LogLine(ELevel::Warning, "uid 4711: request %d failed", i);
        {
            const CUserLogScope other(4712);
            LogLine(ELevel::Warning, "uid 4712: request failed");
        }
        LogLine(ELevel::Warning, "uid 4711: one more");
    }
    LogLine(ELevel::Info, "the program's own line");
    const std::vector<std::string> lines = Lines(mRoot / "log" / "qvttest.log");
    const auto count = [&](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(count("uid 4711: request"), static_cast<long>(kUserLogBurst));
    EXPECT_EQ(count("uid 4711 causes more than"), 1);
    EXPECT_EQ(count("one more"), 0);
    EXPECT_EQ(count("uid 4712: request failed"), 1);
    EXPECT_EQ(count("the program's own line"), 1);
}

} // namespace
} // namespace Qvt::Log
