// The archive menu's command as a shell reaches it: qvtshellhost registers
// the extension in the test root, hands it the selection and invokes the
// command's id; the engine inside it starts the real helper server, which
// answers its passphrase prompt from a script, and qvtshellhost answers the
// save dialog and the prompt to replace a file. The produced program is run
// (scripted) into a new folder and compared with its sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Com/LocalServer.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/tests/RegistryText.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtShellExt/tests/SfxBuilderFixture.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"
#include "TestSupport/ChineseNames.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt::test {
namespace {

// Every run ends with "unload: S_FALSE": the engine still holds its
// helper's proxy, whose code is the module's.
constexpr char kHandler[] = "register: 0x00000000\nhandler: {6758C1F6-8AEB-4B5C-8B95-E892A107978F} from ";

class SelfDecryptingExeHostTest : public SfxBuilderTest {
protected:
    // qvtshellhost's output for `arguments` and the selection (host paths,
    // handed over in their Windows form as qvtshellhost takes it: UTF-8),
    // its engine's helper the real one; the helper has ended when this
    // returns, so the next run's reads the answers afresh.
    std::string Shell(const std::string& arguments, const std::vector<fs::path>& selection)
    {
        std::string command = "'" QVT_SHELLHOST "' --module '" QVT_SHELLEXT "' --real-helper " + arguments;
        for (const fs::path& path : selection) {
            std::string windows;
            EXPECT_EQ(Text::Utf8FromCp936(Stored(path), windows), CErrorState());
            command += " " + Quoted(windows);
        }
        const CommandResult run = RunCommand(command + " | grep -v XDG_RUNTIME_DIR");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const std::string helper = Com::LocalServerPath(CLSID_CoExtHlpr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fs::exists(helper) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(fs::exists(helper)) << "the helper ends with its last client";
        return run.output;
    }
};

TEST_F(SelfDecryptingExeHostTest, AFolderAndAFilePackedFromTheMenuExtractIdentical)
{
    Answers("secret\n");
    const fs::path docs = mWork / "docs";
    fs::create_directories(docs / "sub");
    Write(docs / "a.txt", "alpha", 1600000000);
    Write(docs / "sub/b.txt", std::string(300000, 'b'), 1500000000);
    Write(docs / "乗車券.txt", "ticket", 1400000000);
    Write(mWork / "report.doc", std::string(100000, 'r'), 1700000002);
    const fs::path program = mWork / "docs.exe";

    EXPECT_EQ(Shell("--invoke 1 --choose " + Quoted(program), {docs, mWork / "report.doc"}),
              std::string(kHandler) +
                  "*\ninitialize: 0x00000000\nquery: 0x00000002\n  ----\n"
                  "  Ormavel (&G) [1] checked bitmap 14x13\n    创建自解密EXE(&X) [2]\n  ----\n"
                  "help 1: 创建自解密EXE文件\n"
                  "dialog: SaveDialog docs.exe\n"
                  "invoke 1: 0x00000000\nunload: S_FALSE\n");
    ExpectProgram(program);
    EXPECT_EQ(Members(program, "secret"),
              (std::vector<std::string>{".\\docs 0x10", ".\\docs\\a.txt 0x20", ".\\docs\\sub 0x10",
                                        ".\\docs\\sub\\b.txt 0x20", ".\\docs\\乗車券.txt 0x20",
                                        ".\\report.doc 0x20"}));

    const fs::path out = mRoot / "out";
    Extract(program, "secret", out);
    const CommandResult diff = RunCommand("diff -r " + Quoted(docs) + " " + Quoted(out / "docs") + " && diff " +
                                          Quoted(mWork / "report.doc") + " " + Quoted(out / "report.doc"));
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
    for (const char* name : {"docs/a.txt", "docs/sub/b.txt", "docs/乗車券.txt", "report.doc"})
        EXPECT_EQ(fs::last_write_time(out / name), fs::last_write_time(mWork / name)) << name;
}

TEST_F(SelfDecryptingExeHostTest, CancellingKeepsTheUsersProgramAndConfirmingReplacesIt)
{
    Write(mWork / "report.doc", "report");
    const fs::path target = mWork / "report.doc.exe";
    Write(target, "the user's own program");
    const std::string menu = std::string(kHandler) +
                             "*\ninitialize: 0x00000000\nquery: 0x00000002\n  ----\n"
                             "  Ormavel (&G) [1] checked bitmap 14x13\n    创建自解密EXE(&X) [2]\n  ----\n"
                             "help 1: 创建自解密EXE文件\n";

    // Cancelled at the passphrase, then at the save dialog: the user's file
    // stays as it was.
    Answers("CANCEL\npw\n");
    EXPECT_EQ(Shell("--invoke 1 --invoke 1", {mWork / "report.doc"}),
              menu + "invoke 1: 0x00000000\ndialog: SaveDialog report.doc.exe\ninvoke 1: 0x00000000\nunload: S_FALSE\n");
    EXPECT_EQ(Read(target), "the user's own program");

    // Replacing it confirmed: the program takes its place.
    Answers("pw\n");
    EXPECT_EQ(Shell("--invoke 1 --yes --choose " + Quoted(target), {mWork / "report.doc"}),
              menu + "dialog: SaveDialog report.doc.exe\nmessage: " + target.string() +
                  " 已存在。 要替换它吗?\ninvoke 1: 0x00000000\nunload: S_FALSE\n");
    ExpectProgram(target);
    EXPECT_EQ(Members(target, "pw"), (std::vector<std::string>{".\\report.doc 0x20"}));
}

// A fresh setup, as scripts/run leaves one: nothing recorded where the
// programs were installed. The stub beside the extension's module is the
// one the program starts with; a stub that cannot be copied is told to the
// user with the system's reason, and leaves no program.
using SelfDecryptingExeFreshSetup = SelfDecryptingExeHostTest;

TEST_F(SelfDecryptingExeFreshSetup, TheStubBesideTheModuleIsUsedAndAFailureIsShownWithItsReason)
{
    Win32::HKEY key = nullptr;
    ASSERT_EQ(Win32::RegOpenKeyExA(Win32::HKEY_LOCAL_MACHINE, kQvtProductKey, 0, Win32::KEY_WRITE, &key), 0);
    ASSERT_EQ(Win32::RegDeleteValueA(key, kQvtRootValue), 0);
    Win32::RegCloseKey(key);
    ::setenv("QVT_LOG", "file", 1);
    Write(mWork / "报告.doc", "report");
    const fs::path program = mWork / "报告.doc.exe";

    Answers("pw\n");
    const std::string built = Shell("--invoke 1 --choose " + Quoted(program), {mWork / "报告.doc"});
    EXPECT_EQ(built.find("message:"), std::string::npos) << built;
    const fs::path installed = fs::path(QVT_SHELLEXT).parent_path() / "QvtFsStub.SFX";
    ASSERT_TRUE(fs::exists(program)) << built;
    EXPECT_EQ(RunCommand("cmp -n " + std::to_string(fs::file_size(installed)) + " " + Quoted(installed) + " " +
                         Quoted(program))
                  .exitCode,
              0);
    EXPECT_EQ(Members(program, "pw", installed), (std::vector<std::string>{".\\报告.doc 0x20"}));

    // The installation recorded, its stub gone.
    fs::remove(program);
    fs::remove(mStub);
    ASSERT_TRUE(Win32::testing::SetRegistryText(Win32::HKEY_LOCAL_MACHINE, kQvtProductKey, kQvtRootValue,
                                                Stored(mInstall)));
    Answers("pw\n");
    const std::string failed = Shell("--invoke 1 --choose " + Quoted(program), {mWork / "报告.doc"});
    EXPECT_NE(failed.find("message: 创建自解密EXE文件失败 程序传入参数错误 系统找不到指定的文件。\n"), std::string::npos)
        << failed;
    EXPECT_FALSE(fs::exists(program));
    const std::string log = Read(mRoot / "log" / "QvtShellExt.log");
    EXPECT_NE(log.find("making the self-decrypting program " + program.string() +
                       ": 程序传入参数错误: 系统找不到指定的文件。 (-99975, 2)"),
              std::string::npos)
        << log;
}

// The command on names a Chinese user gives files: each row selects some
// entries of the work folder from the menu and reads back what the program
// holds. The selection travels from the shell as stored text into the
// menu's UTF-8 and back into the stored paths the walk searches.
using ShellMenuNames = SelfDecryptingExeHostTest;

TEST_F(ShellMenuNames, EverySelectedNameIsPackedAndProposedAsTheUserWroteIt)
{
    const std::string longName = test::LongChineseName(16) + ".txt"; // 68 characters: 132 bytes stored, 196 in UTF-8 on Linux
    struct SCase {
        const char* name;
        std::vector<std::string> files; // made under the work folder ("/" ends a folder)
        std::vector<std::string> selected;
        std::string proposed;
        std::vector<std::string> members;
    };
    const SCase cases[] = {
        {"ASCII", {"docs/", "docs/a.txt"}, {"docs"}, "docs.exe", {".\\docs 0x10", ".\\docs\\a.txt 0x20"}},
        {"a Chinese file", {"报告.txt"}, {"报告.txt"}, "报告.txt.exe", {".\\报告.txt 0x20"}},
        {"a Chinese folder", {"资料/", "资料/表.txt"}, {"资料"}, "资料.exe",
         {".\\资料 0x10", ".\\资料\\表.txt 0x20"}},
        {"a trail byte 0x5C", {"表/", "表/报告.txt", "表/表/"}, {"表"}, "表.exe",
         {".\\表 0x10", ".\\表\\报告.txt 0x20", ".\\表\\表 0x10"}},
        {"three entries", {"docs/", "docs/a.txt", "报告.txt", "资料/", "资料/b.txt"}, {"docs", "报告.txt", "资料"},
         "docs.exe",
         {".\\docs 0x10", ".\\docs\\a.txt 0x20", ".\\报告.txt 0x20", ".\\资料 0x10", ".\\资料\\b.txt 0x20"}},
        {"a long name", {longName}, {longName}, longName + ".exe", {".\\" + longName + " 0x20"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(mWork);
        fs::create_directories(mWork);
        for (const std::string& file : c.files) {
            if (file.back() == '/')
                fs::create_directories(mWork / file);
            else
                Write(mWork / file, "content of " + file);
        }
        std::vector<fs::path> selection;
        for (const std::string& name : c.selected)
            selection.push_back(mWork / name);
        const fs::path program = mWork / "packed.exe";
        Answers("secret\n");
        const std::string output = Shell("--invoke 1 --choose " + Quoted(program), selection);
        EXPECT_NE(output.find("dialog: SaveDialog " + c.proposed + "\n"), std::string::npos) << output;
        ExpectProgram(program);
        std::vector<std::string> members = Members(program, "secret");
        std::sort(members.begin(), members.end());
        std::vector<std::string> expected = c.members;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(members, expected);
    }
}

// A name code page 936 cannot hold has no stored form: the walk refuses it
// instead of leaving it out, and no program that misses it is left behind.
TEST_F(ShellMenuNames, AFolderHoldingANameTheCodePageCannotHoldLeavesNoProgram)
{
    fs::create_directories(mWork / "资料");
    Write(mWork / "资料/报告.txt", "report");
    Write(mWork / "资料/\xF0\x9F\x98\x80.txt", "no stored form");
    const fs::path program = mWork / "资料.exe";
    Answers("secret\n");
    const std::string output = Shell("--invoke 1 --choose " + Quoted(program), {mWork / "资料"});
    EXPECT_NE(output.find("dialog: SaveDialog 资料.exe\n"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(program));
}

// The driver's CD unit: its address.
bool FindCdUnit(IQvtDriverAPI& driver, QvtUnitAddress& unit)
{
    QvtDeviceListEntry entries[26] = {};
    uint32_t count = 0;
    if (driver.ListDevices(entries, 26, &count).IsError())
        return false;
    for (uint32_t i = 0; i < count && i < 26; ++i) {
        if (LoadLE32(entries[i].bytes + QvtDeviceListEntry::kUnitKind) == kQvtUnitKindCd) {
            unit = LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress);
            return true;
        }
    }
    return false;
}

// A real mount from the image menu: qvtshellhost hands the selected image to
// the real helper server, whose core mounts it on the host's CD unit, which
// then serves the image under the name the user selected.
TEST_F(ShellMenuNames, TheMountItemMountsTheSelectedImageOnTheRealHost)
{
    std::string longName;
    for (int i = 0; i < 12; ++i)
        longName += "资料报告";
    const struct {
        const char* name;
        std::string image; // below the work folder
    } cases[] = {
        {"ASCII", "discs/a.iso"},
        {"Chinese", "资料/报告.iso"},
        {"a trail byte 0x5C", "表/表.iso"},
        {"a long name", "长/" + longName + ".iso"},
    };
    IQvtDriverAPI* driver = nullptr;
    Win32::HANDLE mutex = nullptr;
    CErrorState error;
    Core::QvtCreateDriverAPI(&error, &driver, &mutex);
    ASSERT_EQ(error, CErrorState());
    const std::unique_ptr<IQvtDriverAPI, std::function<void(IQvtDriverAPI*)>> release(
        driver, [mutex](IQvtDriverAPI* made) { Core::QvtDestroyDriverAPI(made, mutex); });
    QvtUnitAddress unit = 0;
    ASSERT_TRUE(FindCdUnit(*driver, unit));
    fs::create_directories(mWork / "content");
    Write(mWork / "content/说明.txt", "a disc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = mWork / c.image;
        fs::create_directories(image.parent_path());
        const CommandResult made =
            RunCommand("xorriso -outdev " + Quoted(image) + " -map " + Quoted(mWork / "content") + " / 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const std::string output = Shell("--menu '发送到(&N)|-' --invoke 2", {image});
        EXPECT_NE(output.find("invoke 2: 0x00000000\n"), std::string::npos) << output;
        QvtDeviceInfo info{};
        ASSERT_EQ(driver->QueryDevice(unit, &info), CErrorState());
        EXPECT_NE(info.bytes[QvtDeviceInfo::kImageAttached], 0) << output;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.bytes + QvtDeviceInfo::kImagePath)), Stored(image));
        EXPECT_EQ(driver->Unmount(unit, 0), CErrorState());
    }
}

// A selected name code page 936 cannot hold: the shell's drop list (UTF-16)
// gives the menu no stored form of it, and the command refuses the whole
// selection with the system's error, asking nothing, rather than pack the
// rest as if it were all.
TEST_F(ShellMenuNames, ASelectedNameTheCodePageCannotHoldIsRefusedNotLeftOut)
{
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::string outsideGbk = "\xE3\x84\xB1"; // U+3131
    const struct {
        const char* name;
        std::vector<std::string> selected;
    } cases[] = {
        {"after a Chinese name", {"报告.txt", emoji + ".txt"}},
        {"before a Chinese name", {emoji + ".txt", "报告.txt"}},
        {"a character outside GBK", {"资料", outsideGbk + ".txt"}},
        {"a single image", {emoji + ".qvt"}},
        {"an image beside it", {"b.qvt", emoji + ".txt"}}, // no image menu: item 1 packs
    };
    std::string folder; // the work folder's Windows form, as qvtshellhost takes it
    ASSERT_EQ(Text::Utf8FromCp936(Stored(mWork), folder), CErrorState());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(mWork);
        fs::create_directories(mWork / "资料");
        std::string command = "'" QVT_SHELLHOST "' --module '" QVT_SHELLEXT "' --real-helper --wide --invoke 1 --choose " +
                              Quoted(mWork / "packed.exe");
        for (const std::string& name : c.selected) {
            if (name != "资料")
                Write(mWork / name, "content of " + name);
            command += " " + Quoted(folder + "\\" + name);
        }
        const CommandResult run = RunCommand(command + " | grep -v XDG_RUNTIME_DIR");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("message: 创建自解密EXE文件失败 字符串操作失败 在多字节的目标代码页中，没有此 Unicode 字符可以映射到的字符。\ninvoke 1: 0x00000000\n"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("dialog: SaveDialog"), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(mWork / "packed.exe"));
    }
}

} // namespace
} // namespace Qvt::test
