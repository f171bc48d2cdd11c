// The menu launcher as a file manager starts it, beside a real driver host
// and the real helper server: on a fresh test root it registers the
// extension itself, shows the extension's own menu for the selection (a
// picture of it is kept), and runs the item a test script chooses. On an
// ISO image "载入镜像到(&M)" mounts it on the host's CD unit; on a folder
// "创建自解密EXE(&X)" writes a program that the stub extracts again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Com/LocalServer.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtShellExt/tests/SfxBuilderFixture.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt::test {
namespace {

class ShellMenuLauncherTest : public SfxBuilderTest {
protected:
    // The launcher on `selection` (host paths, as a file manager gives them)
    // with a test script; what it wrote. The helper has ended when this
    // returns.
    CommandResult Launch(const std::vector<fs::path>& selection, const std::string& script)
    {
        std::ofstream(mRoot / "menu-script") << script;
        std::string command = "QVT_SHELLMENU_SCRIPT=" + Quoted(mRoot / "menu-script") + " '" QVT_SHELLMENU "'";
        for (const fs::path& path : selection)
            command += " " + Quoted(path);
        const CommandResult run = RunCommand(command + " 2>>" + Quoted(mRoot / "launcher.err"));
        const std::string helper = Com::LocalServerPath(CLSID_CoExtHlpr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fs::exists(helper) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return run;
    }
    std::string Screenshot(const std::string& name) const
    {
        fs::create_directories(QVT_SCREENSHOT_DIR);
        return std::string(QVT_SCREENSHOT_DIR) + "/" + name;
    }
};

// The driver's CD unit: its address and letter.
bool FindCdUnit(IQvtDriverAPI& driver, QvtUnitAddress& unit, char& letter)
{
    QvtDeviceListEntry entries[26] = {};
    uint32_t count = 0;
    if (driver.ListDevices(entries, 26, &count).IsError())
        return false;
    for (uint32_t i = 0; i < count && i < 26; ++i) {
        if (LoadLE32(entries[i].bytes + QvtDeviceListEntry::kUnitKind) != kQvtUnitKindCd)
            continue;
        unit = LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress);
        QvtDeviceInfo info{};
        if (driver.QueryDevice(unit, &info).IsError())
            return false;
        letter = static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]);
        return letter != 0;
    }
    return false;
}

TEST_F(ShellMenuLauncherTest, OnAnImageItShowsTheExtensionsMenuAndItsMountItemMountsIt)
{
    fs::create_directories(mWork / "资料");
    Write(mWork / "资料" / "报告.txt", "a file on a disc");
    const fs::path image = mWork / "表.iso";
    const CommandResult made =
        RunCommand("xorriso -outdev " + Quoted(image) + " -map " + Quoted(mWork / "资料") + " / 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;

    IQvtDriverAPI* driver = nullptr;
    Win32::HANDLE mutex = nullptr;
    CErrorState error;
    Core::QvtCreateDriverAPI(&error, &driver, &mutex);
    ASSERT_EQ(error, CErrorState());
    QvtUnitAddress unit = 0;
    char letter = 0;
    ASSERT_TRUE(FindCdUnit(*driver, unit, letter));
    const std::string drive = std::string("(") + letter + ":) (无碟片)";

    const std::string picture = Screenshot("qvtshellmenu-image.png");
    const CommandResult run = Launch({image}, "print " + (mRoot / "menu.txt").string() + "\ngrab " + picture +
                                                  "\nchoose 载入镜像到(&M)/" + drive + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The extension's own items, the product popup's, with the drives.
    const std::string menu = Read(mRoot / "menu.txt");
    for (const std::string& item : {"载入镜像到(&M)\n  " + drive + "\n", std::string("镜像文件医生(&D)\n"),
                                    std::string("镜像文件粉碎机(&W)\n"), std::string("创建自解密EXE(&X)\n")})
        EXPECT_NE(menu.find(item), std::string::npos) << item << menu;
    EXPECT_GT(fs::file_size(picture), 0u);

    QvtDeviceInfo info{};
    EXPECT_EQ(driver->QueryDevice(unit, &info), CErrorState());
    EXPECT_NE(info.bytes[QvtDeviceInfo::kImageAttached], 0) << "the image was not mounted";
    EXPECT_EQ(driver->Unmount(unit, 0), CErrorState());
    Core::QvtDestroyDriverAPI(driver, mutex);
}

TEST_F(ShellMenuLauncherTest, OnAFolderItsSelfDecryptingItemWritesAProgramTheStubExtracts)
{
    Answers("secret\n");
    const fs::path docs = mWork / "资料";
    fs::create_directories(docs / "表");
    Write(docs / "报告.txt", "alpha", 1600000000);
    Write(docs / "表" / "b.txt", std::string(300000, 'b'), 1500000000);

    const std::string picture = Screenshot("qvtshellmenu-folder.png");
    const CommandResult run = Launch({docs}, "accept\nprint " + (mRoot / "menu.txt").string() + "\ngrab " + picture +
                                                 "\nchoose 创建自解密EXE(&X)\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Read(mRoot / "menu.txt"), "创建自解密EXE(&X)\n");

    const fs::path program = mWork / "资料.exe";
    ASSERT_TRUE(fs::exists(program)) << run.output;
    ExpectProgram(program);
    const fs::path out = mRoot / "out";
    Extract(program, "secret", out);
    const CommandResult diff = RunCommand("diff -r " + Quoted(docs) + " " + Quoted(out / "资料"));
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
}

// A build that fails tells the user why in a box that stays until it is
// answered, though the menu and the save dialog have closed before it.
TEST_F(ShellMenuLauncherTest, AFailedBuildIsShownWithItsReason)
{
    Answers("secret\n");
    const fs::path docs = mWork / "资料";
    fs::create_directories(docs);
    Write(docs / "报告.txt", "alpha");
    fs::remove(mStub);
    const fs::path boxes = mRoot / "boxes.txt";
    const CommandResult run =
        Launch({docs}, "accept\nboxes " + boxes.string() + "\nchoose 创建自解密EXE(&X)\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Read(boxes), "创建自解密EXE文件失败\n程序传入参数错误\n系统找不到指定的文件。\n--\n");
    EXPECT_FALSE(fs::exists(mWork / "资料.exe"));
}

TEST_F(ShellMenuLauncherTest, PathsTravelAsArgumentsNeverThroughAShell)
{
    // A name a shell would run: the launcher hands it over as it is.
    const fs::path odd = mWork / "$(touch pwned);`touch pwned2`.txt";
    Write(odd, "text");
    const CommandResult run = Launch({odd}, "print " + (mRoot / "menu.txt").string() + "\ncancel\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Read(mRoot / "menu.txt"), "创建自解密EXE(&X)\n");
    EXPECT_FALSE(fs::exists(mWork / "pwned"));
    EXPECT_FALSE(fs::exists(mWork / "pwned2"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

} // namespace
} // namespace Qvt::test
