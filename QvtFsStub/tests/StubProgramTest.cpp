// The program from end to end: copies of the scripted build with archives
// the Python reference appended (the program's bytes unchanged), run from a
// symbolic link and through PATH, in two time zones, with an empty home and
// no state root. The trees come back identical with their dates, names that
// leave the target create nothing anywhere, and the shipped program carries
// neither the script nor a library of the system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "QvtFsStub/tests/ExtractorTestSupport.h"
#include "Shared/Compress/tests/CompressTestData.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::kFolder;
using test::kNewer;
using test::kOlder;
using test::kReadOnly;
using test::Member;
using test::Stored;

std::string Quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// Sets TZ for its life, in this process too, so that expected times are
// computed in the zone the program runs in.
class CZone {
public:
    explicit CZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            mOld = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~CZone()
    {
        if (mOld.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", mOld.c_str(), 1);
        ::tzset();
    }
    CZone(const CZone&) = delete;
    CZone& operator=(const CZone&) = delete;

private:
    std::string mOld;
};

class StubProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(mHome);
        fs::create_directories(mBin);
        fs::copy_file(QVT_FSSTUB_SCRIPTED, mStub);
    }

    // Appends `members` to a copy of the stub at `program`.
    void MakeProgram(const fs::path& program, const std::vector<Member>& members)
    {
        test::WritePythonArchive(program, mStub, members);
        fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    }

    // Runs `command` (a program path or a name found through PATH) with the
    // script `lines`, in `zone`, with the empty home and no state root; the
    // log of the windows it showed comes back in `log`.
    int Run(const std::string& command, const std::vector<std::string>& lines, const char* zone, std::string& log)
    {
        std::string script;
        for (const std::string& line : lines)
            script += line + "\n";
        test::WriteHostFile(mRoot / "script", script);
        fs::remove(mRoot / "log");
        const auto result = test::RunCommand(
            "cd " + Quoted(mHome) + " && env -u QVT_ROOT HOME=" + Quoted(mHome) + " TZ=" + zone +
            " PATH=" + Quoted(mBin) + ":/usr/bin:/bin QT_QPA_PLATFORM=offscreen QVT_FSSTUB_SCRIPT=" +
            Quoted(mRoot / "script") + " QVT_FSSTUB_LOG=" + Quoted(mRoot / "log") + " " + command);
        const Bytes bytes = test::ReadHostFile(mRoot / "log");
        log.assign(bytes.begin(), bytes.end());
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.exitCode;
    }

    std::string Answer(const fs::path& target) const
    {
        return "frmPassphrase\tset edtSelectedDir " + target.string() + "\ttype edtPassphrase secret\tclick btnOK";
    }

    const fs::path mRoot = test::StateRootPath();
    const fs::path mHome = mRoot / "home";
    const fs::path mBin = mRoot / "bin";
    const fs::path mStub = mRoot / "stub";
};

TEST_F(StubProgram, ExtractsTreesIdenticalToTheirSourcesWithTheirDates)
{
    // The source tree and its members, each member's date on its source too.
    const fs::path source = mRoot / "源";
    struct SEntry {
        std::string name; // below the source, '/' separated
        Bytes data;
        uint32_t attributes;
        uint32_t date;
    };
    const std::vector<SEntry> entries = {
        {"文档", {}, kFolder, kNewer},
        {"文档/说明.txt", test::TextBytes(200000, 1), 0x20, kNewer},
        {"文档/空", {}, kFolder, kOlder},
        {"data.bin", test::RandomBytes(150001, 2), 0x20, kOlder},
        {"empty", {}, 0x20, kNewer},
        {"只读.txt", test::TextBytes(999, 3), kReadOnly, kOlder},
    };
    std::vector<Member> members;
    for (const SEntry& entry : entries) {
        std::string stored = ".\\源\\" + entry.name;
        std::replace(stored.begin(), stored.end(), '/', '\\');
        members.push_back({Stored(stored), entry.data, entry.attributes, entry.date});
        if (entry.attributes & kFolder)
            fs::create_directories(source / entry.name);
        else
            test::WriteHostFile(source / entry.name, entry.data);
    }
    const fs::path program = mBin / "解包程序";
    MakeProgram(program, members);
    fs::create_symlink(program, mRoot / "link");

    const std::pair<const char*, std::string> runs[] = {
        {"Asia/Shanghai", Quoted(mRoot / "link")},
        {"Europe/Berlin", "解包程序"},
    };
    for (const auto& [zone, command] : runs) {
        SCOPED_TRACE(zone);
        const CZone inZone(zone);
        const fs::path target = mRoot / ("target-" + std::string(zone).substr(0, 4));
        fs::create_directories(target);
        std::string log;
        ASSERT_EQ(Run(command, {Answer(target)}, zone, log), 0);
        EXPECT_EQ(log, "frmPassphrase\t保存到:|解密密码:\nfrmFsProgress\t当前进度:|总体进度:\n");
        EXPECT_EQ(test::RunCommand("diff -r " + Quoted(source) + " " + Quoted(target / "源")).exitCode, 0);
        for (const SEntry& entry : entries) {
            const time_t extracted = test::ModificationTime(target / "源" / entry.name);
            EXPECT_LE(std::abs(extracted - test::LocalTimeOf(entry.date)), 2) << entry.name;
        }
        EXPECT_EQ(fs::status(target / "源" / "只读.txt").permissions() & fs::perms::owner_write, fs::perms::none);
    }
    EXPECT_TRUE(fs::is_empty(mHome));
    // The stub's bytes come first, unchanged, and still make a valid ELF file.
    EXPECT_EQ(test::RunCommand("readelf -h " + Quoted(program)).exitCode, 0);
    EXPECT_EQ(test::RunCommand("cmp -n " + std::to_string(fs::file_size(mStub)) + " " + Quoted(mStub) + " " +
                               Quoted(program))
                  .exitCode,
              0);
    EXPECT_GT(fs::file_size(program), fs::file_size(mStub));
}

TEST_F(StubProgram, NamesThatLeaveTheTargetCreateNothingAnywhere)
{
    const fs::path program = mBin / "x.run";
    MakeProgram(program, {{"..\\x", {'1'}}, {"C:\\x", {'2'}}, {"\\x", {'3'}}, {".\\inside", {'4'}}});
    const fs::path target = mRoot / "target";
    fs::create_directories(target);
    std::string log;
    ASSERT_EQ(Run(Quoted(program), {Answer(target), "MessageBox\tclick btnOK"}, "UTC", log), 0);
    EXPECT_NE(log.find("MessageBox\t数据头格式错误"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(mHome));
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(mRoot))
        entries.push_back(fs::relative(entry.path(), mRoot).string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"bin", "bin/x.run", "home", "log", "script", "stub", "target",
                                                 "target/inside"}));
    EXPECT_FALSE(fs::exists("/x"));
}

TEST_F(StubProgram, TheShippedProgramCarriesNoScriptAndNoLibraryOfTheSystem)
{
    EXPECT_EQ(test::RunCommand(std::string("grep -c QVT_FSSTUB ") + QVT_FSSTUB).output, "0\n");
    const auto needed = test::RunCommand(std::string("readelf -d ") + QVT_FSSTUB);
    ASSERT_EQ(needed.exitCode, 0);
    EXPECT_EQ(needed.output.find("libQvt"), std::string::npos) << needed.output;
    EXPECT_NE(needed.output.find("libQt6Widgets"), std::string::npos);
}

} // namespace
} // namespace Qvt
