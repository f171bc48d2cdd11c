// The shell extension as a shell uses it, through qvtshellhost, beside the
// real driver host: two virtual disks, E: empty and F: holding a.qvt, and a
// CD unit, and the recent images of the image database. Each case selects files or a drive, lets the handler fill a
// scripted shell menu, and compares the printed menu, its help texts and
// the helper calls of the chosen commands with what the user must see.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/ImageDatabase/QvtImageDatabase.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "TestSupport/ChineseNames.h"

namespace Qvt::test {
namespace {

// Formats a unit address the way the expected helper lines print it: "0x", then eight upper-case
// hex digits. For example, 5 gives "0x00000005".
std::string Hex(uint32_t value)
{
    char text[16];
    // "0x", eight digits and the NUL take 11 bytes, which fits in 16.
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Replaces every "%NAME%" of `text` by its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [name, value] : values) {
        const std::string key = "%" + name + "%";
        // Each search resumes right after the inserted value, so a value that itself contains the
        // key is never replaced again. Keys are replaced in the vector's order.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

// The driver host's fixture, plus two disk units and one CD unit that have drive letters. F: holds
// a freshly made a.qvt.
class ContextMenuHostTest : public DriverHostTest {
protected:
    void SetUp() override
    {
        DriverHostTest::SetUp();
        // A fatal failure in the base SetUp does not end this SetUp, so it returns before mDriver
        // is used.
        if (HasFatalFailure())
            return;
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Registering installs the desktop's files and a place: in the
        // test's root, never the machine's folders or the user's.
        ::setenv("XDG_DATA_HOME", (Root() / "xdg-data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (Root() / "xdg-config").c_str(), 1);
        // Two disk units and one CD unit: exactly what the loop below waits for.
        ASSERT_EQ(mDriver->SetDeviceCount(2, 1), CErrorState());
        // The units get their letters and volume records from the storage stack.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls every 50 ms for up to 20 s. Each pass rebuilds both lists from scratch, so a unit
        // seen without a letter in one pass is picked up in a later pass.
        for (;;) {
            mDisks.clear();
            mCd = {};
            for (const QvtDeviceListEntry& entry : Units()) {
                const QvtUnitAddress unit = LoadLE32(entry.bytes + QvtDeviceListEntry::kAddress);
                const char letter = DriveLetter(unit);
                const char root[] = {letter, ':', '\\', 0};
                // A unit with no letter yet, or whose root the volume API reports as
                // DRIVE_NO_ROOT_DIR or lower, is skipped for this pass.
                if (letter == 0 || Win32::GetDriveTypeA(root) <= Win32::DRIVE_NO_ROOT_DIR)
                    continue;
                // Any unit not of the disk kind is taken as the CD unit; a later one would
                // overwrite an earlier one.
                if (LoadLE32(entry.bytes + QvtDeviceListEntry::kUnitKind) == kQvtUnitKindDisk)
                    mDisks.push_back({unit, letter});
                else
                    mCd = {unit, letter};
            }
            if (mDisks.size() == 2 && mCd.letter != 0)
                break;
            // A fatal failure here ends SetUp, and gtest then skips the test body.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the units got no letters";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The image is 16 << 20 = 16777216 bytes. It is mounted on the second disk unit, so the
        // menus show F: holding a.qvt while E: stays empty.
        CreateFatDisk("a", 16 << 20, kDriverHostPassphrase);
        ASSERT_EQ(MountWithPassphrase(mDisks[1].unit, "a.qvt"), CErrorState());
        // mFolder is the test root in Windows form, the form in which the helper lines print
        // paths.
        ASSERT_TRUE(Text::WindowsPathFromHost(Root().string(), mFolder).IsntError());
    }

    struct SUnit {
        QvtUnitAddress unit = 0;
        char letter = 0;
    };

    // qvtshellhost's output for `arguments`, the placeholders filled.
    std::string Shell(const std::string& arguments)
    {
        // The host and module paths are string literals from QVT_SHELLHOST and QVT_SHELLEXT. The
        // grep drops any output line mentioning XDG_RUNTIME_DIR, so environment warnings never
        // reach the comparison.
        const CommandResult run = RunCommand("'" QVT_SHELLHOST "' --module '" QVT_SHELLEXT "' " + Expand(arguments) +
                                             " | grep -v XDG_RUNTIME_DIR");
        // EXPECT rather than ASSERT, so the output is still returned and compared, which shows
        // what went wrong.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return run.output;
    }
    std::string Expand(const std::string& text) const
    {
        // %E% and %F% become letters, %UE% and %UF% become units in Hex form, %DIR% becomes the
        // Windows form of the root, and %ROOT% becomes its host form.
        return Fill(text, {{"E", std::string(1, mDisks[0].letter)},
                           {"F", std::string(1, mDisks[1].letter)},
                           {"UE", Hex(mDisks[0].unit)},
                           {"UF", Hex(mDisks[1].unit)},
                           {"DIR", mFolder},
                           {"ROOT", Root().string()}});
    }

    std::vector<SUnit> mDisks;
    // Its letter stays 0 until SetUp finds the CD unit.
    SUnit mCd;
    std::string mFolder; // the test's folder in Windows form
};

// Every run's output starts with the registration result and the handler's class id
// (CLSID_CoQvtShellExt). Each case appends the key the handler was found under, such as
// Qvtarken.QVT, * or Drive.
constexpr const char* kHandler = "register: 0x00000000\nhandler: {6758C1F6-8AEB-4B5C-8B95-E892A107978F} from ";

TEST_F(ContextMenuHostTest, TheMenusOfEachSelectionAreWhatTheUserMustSee)
{
    std::ofstream(Root() / "b.qvt") << "image";
    std::ofstream(Root() / "c.txt") << "text";
    std::ofstream(Root() / "broken.lnk") << "no link";
    // b.lnk is a symbolic link to b.qvt; broken.lnk is a plain file that resolves to nothing.
    ASSERT_EQ(::symlink("b.qvt", (Root() / "b.lnk").c_str()), 0);

    // query answers the count of ids used, [1] to [7]. Help and invoke numbers are offsets from
    // the first id, so "help 3" describes item [4]. The scripted items are numbered from 28672
    // with separators counted, which puts 发送到 at 28674.
    const std::string imageMenu = "query: 0x00000007\n"
                                  "  打开(&O) [28672]\n"
                                  "  ----\n"
                                  "  发送到(&N) [28674]\n"
                                  "  ----\n"
                                  "  Ormavel (&G) [1] checked bitmap 14x13\n"
                                  "    载入镜像到(&M) [2]\n"
                                  "      (%E%:) (无碟片) [3]\n"
                                  "      (%F%:) a.qvt [4]\n"
                                  "    ----\n"
                                  "    镜像文件医生(&D) [5]\n"
                                  "    镜像文件粉碎机(&W) [6]\n"
                                  "    ----\n"
                                  "    创建自解密EXE(&X) [7]\n"
                                  "  ----\n"
                                  "  属性(&R) [28676]\n"
                                  "help 1: 载入镜像b.qvt到选定的驱动器中\n"
                                  "help 2: 载入镜像b.qvt到驱动器%E%:\\中\n"
                                  "help 3: 载入镜像b.qvt到驱动器%F%:\\中\n"
                                  "help 4: 启动镜像医生工具，并尝试修复镜像b.qvt\n"
                                  "help 5: 启动镜像粉碎机，完全删除(不可恢复)镜像b.qvt\n"
                                  "help 6: 创建自解密EXE文件\n";
    // invoke 3, 4 and 5 are items [4], [5] and [6]: a mount on F:'s unit, then repair, then wipe.
    // The scripted helper prints each call before the invoke's result.
    const std::string imageCommands = "helper: MountImage unit=%UF% path=%DIR%\\b.qvt\n"
                                      "invoke 3: 0x00000000\n"
                                      "helper: RepairImage path=%DIR%\\b.qvt\n"
                                      "invoke 4: 0x00000000\n"
                                      "helper: WipeImage path=%DIR%\\b.qvt\n"
                                      "invoke 5: 0x00000000\n"
                                      "unload: S_OK\n";
    // Its last line, "unload: S_OK\n", is 13 characters; the verb case cuts those off to append
    // its own invoke line first.
    const std::string archiveOnly = "query: 0x00000002\n"
                                    "  打开(&O) [28672]\n"
                                    "  ----\n"
                                    "  发送到(&N) [28674]\n"
                                    "  ----\n"
                                    "  Ormavel (&G) [1] checked bitmap 14x13\n"
                                    "    创建自解密EXE(&X) [2]\n"
                                    "  ----\n"
                                    "  属性(&R) [28676]\n"
                                    "help 1: 创建自解密EXE文件\n"
                                    "unload: S_OK\n";
    // '|' separates the scripted items, and '-' makes a separator.
    const std::string menu = "--menu '打开(&O)|-|发送到(&N)|-|属性(&R)' ";
    struct Case {
        const char* name;
        std::string arguments;
        std::string expected;
    };
    // The image reaches the handler under Qvtarken.QVT, and the other files under "*". With
    // --flags 1 the handler adds nothing (query 0). A text verb answers 0x80004005. In the anchor
    // case, Ormavel lands just above 发送到(&n), with a new separator after it. With --index 1,
    // Ormavel and both of its separators follow B.
    const Case cases[] = {
        {"an image with E: empty and F: holding a.qvt",
         menu + "--invoke 3 --invoke 4 --invoke 5 '%DIR%\\b.qvt'",
         std::string(kHandler) + "Qvtarken.QVT\ninitialize: 0x00000000\n" + imageMenu + imageCommands},
        {"a shortcut to the image, handed over wide",
         menu + "--wide --invoke 3 --invoke 4 --invoke 5 '%DIR%\\b.lnk'",
         std::string(kHandler) + "*\ninitialize: 0x00000000\n" + imageMenu + imageCommands},
        {"a shortcut that cannot be resolved", menu + "'%DIR%\\broken.lnk'",
         std::string(kHandler) + "*\ninitialize: 0x00000000\n" + archiveOnly},
        {"two files, one an image", menu + "'%DIR%\\b.qvt' '%DIR%\\c.txt'",
         std::string(kHandler) + "Qvtarken.QVT\ninitialize: 0x00000000\n" + archiveOnly},
        {"the shell asks for the default item only", menu + "--flags 1 '%DIR%\\b.qvt'",
         std::string(kHandler) +
             "Qvtarken.QVT\ninitialize: 0x00000000\nquery: 0x00000000\n"
             "  打开(&O) [28672]\n  ----\n  发送到(&N) [28674]\n  ----\n  属性(&R) [28676]\nunload: S_OK\n"},
        {"a verb given as text", menu + "--verb open '%DIR%\\c.txt'",
         std::string(kHandler) + "*\ninitialize: 0x00000000\n" + archiveOnly.substr(0, archiveOnly.size() - 13) +
             "invoke open: 0x80004005\nunload: S_OK\n"},
        {"no anchor: a separator is made after the item at the index", "--menu 'A|B|C' --index 1 '%DIR%\\c.txt'",
         std::string(kHandler) +
             "*\ninitialize: 0x00000000\nquery: 0x00000002\n"
             "  A [28672]\n  B [28673]\n  ----\n  Ormavel (&G) [1] checked bitmap 14x13\n"
             "    创建自解密EXE(&X) [2]\n  ----\n  C [28674]\nhelp 1: 创建自解密EXE文件\nunload: S_OK\n"},
        {"the anchors' order, in any letter case",
         "--menu 'SEND &TO|-|x|搜索(&e)...|y|-|发送到(&n)|-|z' '%DIR%\\c.txt'",
         std::string(kHandler) +
             "*\ninitialize: 0x00000000\nquery: 0x00000002\n"
             "  SEND &TO [28672]\n  ----\n  x [28674]\n  搜索(&e)... [28675]\n  y [28676]\n  ----\n"
             "  Ormavel (&G) [1] checked bitmap 14x13\n    创建自解密EXE(&X) [2]\n  ----\n"
             "  发送到(&n) [28678]\n  ----\n  z [28680]\nhelp 1: 创建自解密EXE文件\nunload: S_OK\n"},
    };
    // SCOPED_TRACE labels each failure with the case's name; EXPECT_EQ lets every case run even
    // after one fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Shell(c.arguments), Expand(c.expected));
    }
}

TEST_F(ContextMenuHostTest, AVirtualDriveOffersItsMountTrayAndBrowseItems)
{
    std::ofstream(Root() / "pick.qvt") << "image";
    // With no recent image of the drive's kind, the mount submenu holds only the browse item. Help
    // numbers are again the item's id minus one.
    const std::string driveMenu = "query: 0x00000007\n"
                                  "  发送到(&N) [28672]\n"
                                  "  ----\n"
                                  "  Ormavel (&G) [1] checked bitmap 14x13\n"
                                  "    载入镜像(&M) [2]\n"
                                  "      浏览镜像(&O)... [3]\n"
                                  "    卸载镜像(&U) [4]\n"
                                  "    ----\n"
                                  "    弹出托盘(&E) [5]\n"
                                  "    插入托盘(&I) [6]\n"
                                  "    ----\n"
                                  "    创建自解密EXE(&X) [7]\n"
                                  "  ----\n"
                                  "help 1: 载入选定的镜像到驱动器%E%:\\中\n"
                                  "help 2: 浏览需要载入到驱动器%E%:\\的镜像文件\n"
                                  "help 3: 卸载驱动器%E%:\\中的镜像\n"
                                  "help 4: 弹出驱动器%E%:\\的托盘\n"
                                  "help 5: 插入弹出驱动器%E%:\\的托盘\n"
                                  "help 6: 创建自解密EXE文件\n";
    // invoke 1 is the submenu item itself, which succeeds without a helper call. invoke 3, 4 and 5
    // unmount, eject and insert E:'s unit. invoke 2, the browse item [3], runs last: --choose
    // answers its open dialog with pick.qvt, which is then mounted on E:'s unit.
    EXPECT_EQ(Shell("--menu '发送到(&N)' --index 0 --choose '%ROOT%/pick.qvt' --invoke 1 --invoke 3 --invoke 4 "
                    "--invoke 5 --invoke 2 '%E%:\\'"),
              Expand(std::string(kHandler) + "Drive\ninitialize: 0x00000000\n" + driveMenu +
                     "invoke 1: 0x00000000\n"
                     "helper: UnmountImage unit=%UE%\ninvoke 3: 0x00000000\n"
                     "helper: EjectTray unit=%UE%\ninvoke 4: 0x00000000\n"
                     "helper: InsertTray unit=%UE%\ninvoke 5: 0x00000000\n"
                     "dialog: OpenDialog\n"
                     "helper: MountImage unit=%UE% path=%DIR%\\pick.qvt\n"
                     "invoke 2: 0x00000000\n"
                     "unload: S_OK\n"));

    // Too few ids for the drive menu: only the archive menu fits.
    EXPECT_EQ(Shell("--menu '发送到(&N)' --first 1 --last 5 '%E%:\\'"),
              Expand(std::string(kHandler) +
                     "Drive\ninitialize: 0x00000000\nquery: 0x00000002\n"
                     "  发送到(&N) [28672]\n  ----\n  Ormavel (&G) [1] checked bitmap 14x13\n"
                     "    创建自解密EXE(&X) [2]\n  ----\nhelp 1: 创建自解密EXE文件\nunload: S_OK\n"));

    // The recent images of the drive's kind, two of one name among them.
    {
        // The database is saved and destroyed at the end of this block, before the next host run
        // reads it.
        CQvtImageDatabase database;
        ASSERT_EQ(database.Load(), CErrorState());
        // Two entries named r.qvt in different folders, plus one .iso entry, which the disk
        // drive's menu leaves out. Both r.qvt items appear as [4] and [5], and invoke 4 (item [5])
        // mounts \y\r.qvt.
        for (const char* name : {"\\x\\r.qvt", "\\c.iso", "\\y\\r.qvt"})
            ASSERT_EQ(database.Add(mFolder + name), CErrorState());
        ASSERT_EQ(database.Save(), CErrorState());
    }
    EXPECT_EQ(Shell("--menu '发送到(&N)|-' --invoke 4 '%E%:\\'"),
              Expand(std::string(kHandler) +
                     "Drive\ninitialize: 0x00000000\nquery: 0x00000009\n"
                     "  发送到(&N) [28672]\n  ----\n  Ormavel (&G) [1] checked bitmap 14x13\n"
                     "    载入镜像(&M) [2]\n      浏览镜像(&O)... [3]\n      ----\n      r.qvt [4]\n      r.qvt [5]\n"
                     "    卸载镜像(&U) [6]\n    ----\n    弹出托盘(&E) [7]\n    插入托盘(&I) [8]\n    ----\n"
                     "    创建自解密EXE(&X) [9]\n  ----\n"
                     "help 1: 载入选定的镜像到驱动器%E%:\\中\n"
                     "help 2: 浏览需要载入到驱动器%E%:\\的镜像文件\n"
                     "help 3: 载入镜像r.qvt到驱动器%E%:\\中\n"
                     "help 4: 载入镜像r.qvt到驱动器%E%:\\中\n"
                     "help 5: 卸载驱动器%E%:\\中的镜像\n"
                     "help 6: 弹出驱动器%E%:\\的托盘\n"
                     "help 7: 插入弹出驱动器%E%:\\的托盘\n"
                     "help 8: 创建自解密EXE文件\n"
                     "helper: MountImage unit=%UE% path=%DIR%\\y\\r.qvt\n"
                     "invoke 4: 0x00000000\nunload: S_OK\n"));

    // A removable drive that is no virtual unit gets only the archive menu.
    Win32::SVolumeRecord removable;
    // A volume record for R: that belongs to none of the driver's units.
    ASSERT_TRUE(Win32::WriteVolumeRecord('R', removable));
    // Not expanded, because this expected text has no placeholders.
    EXPECT_EQ(Shell("--menu '发送到(&N)|-' 'R:\\'"),
              std::string(kHandler) +
                  "Drive\ninitialize: 0x00000000\nquery: 0x00000002\n"
                  "  发送到(&N) [28672]\n  ----\n  Ormavel (&G) [1] checked bitmap 14x13\n"
                  "    创建自解密EXE(&X) [2]\n  ----\nhelp 1: 创建自解密EXE文件\nunload: S_OK\n");
}

TEST_F(ContextMenuHostTest, WithoutAVirtualDiskTheMountItemIsGrayed)
{
    Unmount(mDisks[1].unit);
    // With the image unmounted and SetDeviceCount(0, 1), only the CD unit is left. The mount item
    // then has no drive list and is grayed, so the menu shrinks from 7 ids to 5.
    ASSERT_EQ(mDriver->SetDeviceCount(0, 1), CErrorState());
    std::ofstream(Root() / "b.qvt") << "image";
    EXPECT_EQ(Shell("--menu '发送到(&N)|-' '%DIR%\\b.qvt'"),
              Expand(std::string(kHandler) +
                     "Qvtarken.QVT\ninitialize: 0x00000000\nquery: 0x00000005\n"
                     "  发送到(&N) [28672]\n  ----\n  Ormavel (&G) [1] checked bitmap 14x13\n"
                     "    载入镜像到(&M) [2] grayed\n    ----\n    镜像文件医生(&D) [3]\n"
                     "    镜像文件粉碎机(&W) [4]\n    ----\n    创建自解密EXE(&X) [5]\n  ----\n"
                     "help 1: 载入镜像b.qvt到选定的驱动器中\n"
                     "help 2: 启动镜像医生工具，并尝试修复镜像b.qvt\n"
                     "help 3: 启动镜像粉碎机，完全删除(不可恢复)镜像b.qvt\n"
                     "help 4: 创建自解密EXE文件\nunload: S_OK\n"));
}

// The image commands on images the user named in Chinese: the menu's help
// names the image as the user wrote it, and mount, repair and wipe each hand
// the helper the path the user selected.
using ShellMenuImageNames = ContextMenuHostTest;

TEST_F(ShellMenuImageNames, MountRepairAndWipeTakeThePathTheUserSelected)
{
    std::string folder; // the test's folder in Windows form, as the user types it
    // mFolder is stored in code page 936, so it is converted to UTF-8. Each path is handed over,
    // and expected back in the helper lines, exactly as written.
    ASSERT_TRUE(Text::Utf8FromCp936(mFolder, folder).IsntError());
    const std::string longName = test::LongChineseName(12) + ".qvt";
    const struct {
        const char* name;
        std::string folder; // below the test's folder
        std::string image;
    } cases[] = {
        {"ASCII", "", "b.qvt"},
        {"Chinese", "资料", "报告.qvt"},
        {"a trail byte 0x5C", "表", "表.qvt"},
        {"a long name", "报告", longName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(Root() / c.folder);
        std::ofstream(Root() / c.folder / c.image) << "image";
        // Joins the folder, the optional subfolder and the image with backslashes; an empty
        // subfolder adds no separator, e.g. "<folder>\b.qvt".
        const std::string path = folder + (c.folder.empty() ? "" : "\\" + c.folder) + "\\" + c.image;
        const std::string output = Shell("--menu '发送到(&N)|-' --invoke 3 --invoke 4 --invoke 5 '" + path + "'");
        // Each line is searched for rather than the whole output compared: only these lines carry
        // the image's name and path.
        for (const std::string& line : {
                 "help 1: 载入镜像" + c.image + "到选定的驱动器中\n",
                 "help 4: 启动镜像医生工具，并尝试修复镜像" + c.image + "\n",
                 "help 5: 启动镜像粉碎机，完全删除(不可恢复)镜像" + c.image + "\n",
                 Expand("helper: MountImage unit=%UF% path=") + path + "\ninvoke 3: 0x00000000\n",
                 "helper: RepairImage path=" + path + "\ninvoke 4: 0x00000000\n",
                 "helper: WipeImage path=" + path + "\ninvoke 5: 0x00000000\n",
             })
            EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
}

TEST(ShellExtModuleExports, TheModuleExportsItsFourEntryPointsAlone)
{
    // Global symbols only: a linker may leave local ones in the dynamic table
    // (lower-case types), which no program can bind to.
    const CommandResult symbols =
        RunCommand("nm -D --defined-only '" QVT_SHELLEXT "' | awk '$2 ~ /^[A-Z]$/ {print $3}' | sort");
    ASSERT_EQ(symbols.exitCode, 0) << symbols.output;
    // Sorted, one name per line, so any extra export or missing one changes the text.
    EXPECT_EQ(symbols.output, "DllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\n");
}

} // namespace
} // namespace Qvt::test
