// The console's menus, toolbar and the commands outside its panes: every
// menu's and popup's entries and the toolbar's buttons in order, the tool
// programs run from the console's folder alone, new images from the
// wizards, the web links, Explorer and the drive properties handed to the
// shell, help, About and the version check handed to the core; the menus and
// the toolbar on screen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/DriveProperties.h"
#include "Platform/Ui/TrayIcon.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/ShellApi.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/MainCommands.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Win32;
using Strings = std::vector<std::string>;

// A menu's entries: an action's or a submenu's object name, "-" for a
// separator, with "(hidden)" after an entry that does not show.
Strings Entries(const QMenu* menu)
{
    // Collects one string per action, in the menu's own order.
    Strings entries;
    for (const QAction* action : menu->actions()) {
        // A submenu entry is named by its submenu's object name, not its action's, so nested menus
        // match names such as "mmiNewImage".
        std::string entry = action->isSeparator() ? "-"
                            : action->menu() != nullptr ? action->menu()->objectName().toStdString()
                                                        : action->objectName().toStdString();
        // Separators never get the hidden suffix, even when they are not visible.
        if (!action->isSeparator() && !action->isVisible())
            entry += " (hidden)";
        entries.push_back(entry);
    }
    return entries;
}

// A core whose wizards answer what the test sets, filling the path given,
// and that notes the calls of help, About and the wizards. Its error box
// is noted, not shown.
class CCommandCore final : public test::CMachineCore {
public:
    // Returned by every wizard and by the builder. A non-error answer also lets Fill copy
    // wizardPath into the caller's buffer.
    CErrorState wizardAnswer;
    std::string wizardPath; // code page 936
    // Each recorded call in the order the form made it. Tests clear it before triggering actions.
    Strings calls;
    // Set by Start to the form's tray icon, so QvtShowAbout can check the tray's state while About
    // runs.
    Ui::CTrayIcon* trayIcon = nullptr;

    // Records the buffer size the form passes, so a test can check the size as well as the call.
    CErrorState QvtRunNewMemDiskWizard(char* path, uint32_t size) override
    {
        calls.push_back("QvtRunNewMemDiskWizard " + std::to_string(size));
        return Fill(path, size);
    }
    CErrorState QvtRunNewFileDiskWizard(char* path, uint32_t size, CDynHalvornHelper* helper) override
    {
        // Helper adds whether the form passed its own PublicKeyHelper or some other pointer.
        calls.push_back("QvtRunNewFileDiskWizard " + std::to_string(size) + Helper(helper));
        return Fill(path, size);
    }
    CErrorState QvtRunNewCdromImageWizard(char* path, uint32_t size, QvtUnitAddress source,
                                          CDynHalvornHelper* helper) override
    {
        // Records the source unit address too. The test case expects it to be 0.
        calls.push_back("QvtRunNewCdromImageWizard " + std::to_string(size) + " " + std::to_string(source) +
                        Helper(helper));
        return Fill(path, size);
    }
    // The builder fills no path and returns the answer unchanged. The two flags are recorded as 1
    // or 0 by std::to_string.
    CErrorState QvtOpenImageBuilder(bool addToDatabase, bool modal, CDynHalvornHelper* helper) override
    {
        calls.push_back("QvtOpenImageBuilder " + std::to_string(addToDatabase) + " " + std::to_string(modal) +
                        Helper(helper));
        return wizardAnswer;
    }
    void QvtShowHelpIndex(HWND window, const char* keyword) override
    {
        // A null window is recorded as "none". A null keyword adds " no keyword", and a given
        // keyword is appended with no space before it.
        calls.push_back(std::string("QvtShowHelpIndex ") + (window != nullptr ? "window" : "none") +
                        (keyword == nullptr ? " no keyword" : keyword));
    }
    void QvtShowHelpContents(HWND window) override
    {
        calls.push_back(std::string("QvtShowHelpContents ") + (window != nullptr ? "window" : "none"));
    }
    void QvtShowAbout() override
    {
        // Notes whether the tray's restore trigger is None while About runs. The test later
        // expects the trigger to be back once About has returned.
        const bool quiet = trayIcon != nullptr && trayIcon->RestoreTrigger() == Ui::ETrayClick::None;
        calls.push_back(std::string("QvtShowAbout") + (quiet ? " with the tray quiet" : ""));
    }
    // Only the error code is recorded; the second argument is ignored.
    void QvtShowErrorBox(int32_t errorCode, uint32_t) override
    {
        calls.push_back("QvtShowErrorBox " + std::to_string(errorCode));
    }

    // Set by Start to the form's PublicKeyHelper. Until then every helper passed in counts as
    // "another helper".
    CDynHalvornHelper* helper = nullptr;

private:
    std::string Helper(const CDynHalvornHelper* given) const
    {
        // A null pointer or any pointer other than helper counts as another helper.
        return given != nullptr && given == helper ? " the helper" : " another helper";
    }
    CErrorState Fill(char* path, uint32_t size)
    {
        // snprintf writes at most size bytes including the terminator, so a longer wizardPath is
        // cut to fit the form's buffer.
        if (wizardAnswer.IsntError())
            std::snprintf(path, size, "%s", wizardPath.c_str());
        return wizardAnswer;
    }
};

struct MainCommands : ::testing::Test {
    // Every test using this fixture gets the test application and Qt-bound messages. The machine
    // gets a disk unit 0 at K and a CD unit 1 at M, and these are set before Start creates the
    // form.
    MainCommands()
    {
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
        core.driver.units = {test::DiskUnit(0, 'K'), test::CdUnit(1, 'M')};
    }
    // Clears the shell recorder, so a recorder lambda that captures a test's local vector cannot
    // be called after that vector is gone.
    ~MainCommands() override { SetShellExecuteRecorder({}); }

    // Must run before any use of form. The helper and tray pointers exist only once the form does,
    // and processEvents lets the pending show events finish before the test acts.
    void Start()
    {
        form = TfrmMainUI::Create(core);
        ASSERT_NE(form, nullptr);
        core.helper = &form->PublicKeyHelper();
        core.trayIcon = &form->TrayIcon();
        form->show();
        QApplication::processEvents();
    }
    // Searches the form's whole child tree by object name and returns nullptr when no menu has
    // that name.
    QMenu* Menu(const char* name) const { return form->findChild<QMenu*>(QString::fromLatin1(name)); }
    void Select(char letter) const
    {
        // Makes the tree's current item the node for the drive letter, which the drive commands
        // act on.
        form->Controls().dtvDeviceTreeView->setCurrentItem(form->DeviceTree().FindDeviceNodeByDrive(letter));
    }
    // Reads the image names in model row order, so tests can check both which images are listed
    // and where they sit.
    Strings Rows() const
    {
        Strings rows;
        const CImageRowModel& model = form->ImageList()->Model();
        for (int row = 0; row < model.Count(); ++row)
            rows.push_back(model.Row(row).imageName);
        return rows;
    }

    // core is declared before form, so members are destroyed in reverse order: the form goes first
    // while the core it was created with still exists.
    CCommandCore core;
    std::unique_ptr<TfrmMainUI> form;
};

TEST_F(MainCommands, EachMenuPopupAndTheToolbarHoldTheirEntriesInOrder)
{
    Start();
    const struct {
        const char* menu;
        Strings entries;
    } menus[] = {
        {"mmiFileMenuBar",
         {"mmiNewImage", "actAddImage", "actModifyImage (hidden)", "actRemoveImage", "-", "actSearchImage (hidden)",
          "actRepairImage", "actWipeImage", "-", "actExportImageList", "actImportImageList", "-", "actWindowClose"}},
        {"mmiNewImage", {"actNewMemDiskImage", "actNewFileDiskImage", "actNewCdromImageFromFile", "actNewCdromImage"}},
        {"mmiDeviceMenuBar",
         {"actRefrehDevice", "actChangeDeviceCount", "-", "mountDriveItem2", "actUnMountImage", "actUnMountAllImages",
          "-", "actEjectTray", "actLoadTray", "-", "actMakeISOImage", "-", "actShellProperty", "actSystemProperty",
          "actExplorer", "-", "actRescanBus"}},
        {"mmiToolsMenuBar", {"actImageBuilder", "actImageDoctor", "actImageWiper"}},
        {"mmiSettingsMenuBar",
         {"actToolsBar", "actDeviceWindow", "actImageDetailWindow", "actStatusBar", "-", "actOptions", "-",
          "pmiSkinSolution"}},
        {"mmiHelpMenuBar",
         {"actHelpIndex", "actHelpContent", "-", "actCompanyHomepage", "actSupport", "mniContact", "actEMail", "-",
          "mniAutoUpdate", "-", "actAbout"}},
        {"dpmDevicePopupMenu",
         {"actRefrehDevice", "-", "mountDriveItem", "actUnMountImage", "actUnMountAllImages", "-", "actEjectTray",
          "actLoadTray", "-", "actMakeISOImage", "-", "actShellProperty", "actSystemProperty", "actExplorer", "-",
          "actRescanBus"}},
        {"ipmImagePopupMenu",
         {"pmiListViewStyle (hidden)", "actRefreshImage", "-", "mountImageItem", "-", "actAddImage",
          "ipmModifyImage (hidden)", "actRemoveImage", "-", "actLocateImage", "actSearchImage (hidden)",
          "actRepairImage", "actWipeImage"}},
        {"pmiListViewStyle", {"actListViewIcon", "actListViewSmallIcon", "actListViewList", "actListViewReport"}},
    };
    for (const auto& [name, entries] : menus) {
        const QMenu* menu = Menu(name);
        // Stops at the first missing menu, because Entries would otherwise dereference a null
        // pointer.
        ASSERT_NE(menu, nullptr) << name;
        EXPECT_EQ(Entries(menu), entries) << name;
    }

    // The menu bar's titles, and the captions the form gives entries of its own.
    Strings titles;
    // The menu bar's top-level titles, in order, including their accelerator markers.
    for (const QAction* title : form->Controls().teTeMenuBar->actions())
        titles.push_back(title->text().toStdString());
    EXPECT_EQ(titles, (Strings{"文件(&F)", "设备(&D)", "工具(&T)", "设置(&S)", "帮助(&H)"}));
    const std::pair<const char*, const char*> captions[] = {
        {"mmiNewImage", "新建镜像(&N)"},          {"mountDriveItem2", "载入镜像(&M)"},
        {"pmiSkinSolution", "界面方案(&K)"},      {"mountDriveItem", "载入镜像(&M)"},
        {"pmiListViewStyle", "查看(&V)"},         {"mountImageItem", "装载镜像(&M)"},
    };
    // These entries are submenus, so their captions are read from the submenu's title rather than
    // from an action's text.
    for (const auto& [name, caption] : captions)
        EXPECT_EQ(Menu(name)->title().toStdString(), caption) << name;
    EXPECT_EQ(form->Controls().menuEntries.mniContact->text(), QStringLiteral("在线咨询(&Q)"));
    EXPECT_EQ(form->Controls().menuEntries.mniAutoUpdate->text(), QStringLiteral("检测新版本(&R)"));
    EXPECT_EQ(form->findChild<QAction*>(QStringLiteral("ipmModifyImage"))->text(), QStringLiteral("修改镜像(&E)"));

    // The skin entries, each checked exactly at its tag.
    Strings skins;
    // Each skin entry carries its tag in data(); the first entry's tag is -1.
    for (const QAction* entry : Menu("pmiSkinSolution")->actions())
        skins.push_back(std::to_string(entry->data().toInt()) + " " + entry->text().toStdString());
    EXPECT_EQ(skins, (Strings{"-1 OfficeXP", "20000 蓝色WinXP", "20001 银色WinXP", "20002 世纪轮回", "20003 谦谦君子",
                              "20004 未来世界", "20005 琥珀时光"}));
    // After checking tag 20002, the loop below expects exactly that entry checked and every other
    // entry unchecked.
    form->CheckSkinMenuItem(20002);
    for (const QAction* entry : Menu("pmiSkinSolution")->actions())
        EXPECT_EQ(entry->isChecked(), entry->data().toInt() == 20002) << entry->text().toStdString();

    // The toolbar: glyphs alone, 25 x 25, each with its hint.
    const QToolBar* toolBar = form->Controls().ctrlbarToolBar;
    EXPECT_EQ(toolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    Strings buttons;
    for (QAction* action : toolBar->actions()) {
        if (action->isSeparator()) {
            buttons.push_back("-");
            continue;
        }
        buttons.push_back(action->objectName().toStdString() + " " + action->toolTip().toStdString());
        // widgetForAction yields the button shown for an action. Every non-separator button must
        // be 25 by 25 pixels.
        EXPECT_EQ(toolBar->widgetForAction(action)->size(), QSize(25, 25)) << action->objectName().toStdString();
    }
    EXPECT_EQ(buttons, (Strings{"actRefrehDevice 刷新所有设备状态",
                                "actRescanBus 重新扫描系统总线，查找并显示新设备",
                                "actChangeDeviceCount 改变保险箱设备的数目",
                                "-",
                                "actUnMountImage 卸载保险箱中的镜像",
                                "actEjectTray 弹出保险箱中的镜像",
                                "actLoadTray 重新插入镜像到保险箱",
                                "actExplorer 使用资源管理器浏览镜像中的文件",
                                "-",
                                "actNewMemDiskImage 创建内存硬盘镜像",
                                "actNewFileDiskImage 创建硬盘镜像",
                                "actNewCdromImageFromFile 从文件/文件夹压制进光盘镜像",
                                "actNewCdromImage 从光盘中压制进光盘镜像",
                                "-",
                                "actAddImage 添加镜像到镜像列表中",
                                "actRemoveImage 将镜像从镜像列表中删除",
                                "-",
                                "actRepairImage 修复损坏的镜像",
                                "actWipeImage 完全删除镜像(不可恢复)"}));
}

// Each tool as a stub that notes its argument count in a marker beside it.
void WriteStubTools(const std::string& folder)
{
    // Each stub is a shell script that writes its argument count to a marker file beside it. The
    // marker's absolute path is written into the script, so the marker lands next to the stub
    // whatever the working directory.
    std::filesystem::create_directories(folder);
    for (const char* tool : {"QvtImageBuilder", "QvtImageDoctor", "QvtImageWiper"}) {
        const std::string path = folder + "/" + tool;
        std::ofstream(path) << "#!/bin/sh\necho $# > \"" << path << ".ran\"\n";
        // owner_all makes the script executable by its owner, so the process can start it.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
}

// Identical stubs sit in the program folder, the working directory and a folder put first on PATH.
// A stub found through either of the latter two would leave its marker there, which the checks
// below rule out.
TEST(ToolPrograms, OnlyTheProgramFoldersToolRunsAndWithoutArguments)
{
    const std::string root = test::StateRootPath() + "/tools";
    const std::string program = root + "/program";
    const std::string current = root + "/current";
    const std::string searched = root + "/searched";
    for (const std::string& folder : {program, current, searched})
        WriteStubTools(folder);
    const QString oldCurrent = QDir::currentPath();
    const QByteArray oldPath = qgetenv("PATH");
    QDir::setCurrent(QString::fromStdString(current));
    qputenv("PATH", QByteArray::fromStdString(searched + ":") + oldPath);

    for (const char* tool : {"QvtImageBuilder", "QvtImageDoctor", "QvtImageWiper"}) {
        EXPECT_TRUE(StartToolProgram(QString::fromStdString(program), tool)) << tool;
        const std::string marker = program + "/" + tool + ".ran";
        // The stub runs asynchronously. At least two bytes, a digit and a newline, means the count
        // has been fully written, and a missing file reports an error instead of throwing.
        const auto written = [&] {
            std::error_code error;
            return std::filesystem::file_size(marker, error) >= 2 && !error;
        };
        // Waits up to 10000 ms for the marker before reading it.
        EXPECT_TRUE(QTest::qWaitFor(written, 10000)) << tool;
        std::ifstream in(marker);
        std::string count;
        in >> count;
        EXPECT_EQ(count, "0") << tool << " without arguments";
        EXPECT_FALSE(std::filesystem::exists(current + "/" + tool + ".ran")) << tool;
        EXPECT_FALSE(std::filesystem::exists(searched + "/" + tool + ".ran")) << tool;
    }
    // With no tool in the folder given, StartToolProgram reports failure.
    EXPECT_FALSE(StartToolProgram(QString::fromStdString(root + "/nowhere"), "QvtImageBuilder"));
    // Restores the working directory and PATH so later tests run in the environment they expect.
    QDir::setCurrent(oldCurrent);
    qputenv("PATH", oldPath);
}

// The Windows path of a host path, in code page 936 and in UTF-8.
std::string StoredPathOf(const std::string& host)
{
    // A failed conversion is recorded as a test failure and yields an empty string.
    std::string stored;
    EXPECT_TRUE(Text::WindowsPathFromHost(host, stored).IsntError()) << host;
    return stored;
}

TEST_F(MainCommands, ANewImageJoinsTheListFocusedAndOnlyAWizardThatNeverRanOrARefusedImageIsShown)
{
    const std::string root = test::StateRootPath();
    std::filesystem::create_directories(root + "/content");
    std::ofstream(root + "/content/readme.txt") << "a disc\n";
    // Builds a real ISO with xorriso from a one-file folder. The ISO is the image the last case's
    // wizard reports, and junk.QVT is a file that holds no image.
    const test::CommandResult made =
        test::RunCommand("xorriso -outdev '" + root + "/新盘.iso' -volid NEW -map '" + root + "/content' / ");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::ofstream(root + "/junk.QVT") << "no image here\n";
    const std::string image = StoredPathOf(root + "/新盘.iso");
    std::string imageUtf8;
    // Rows are compared as UTF-8, while the wizard writes the code page 936 form, so both forms of
    // the path are kept.
    ASSERT_TRUE(Text::Utf8FromCp936(image, imageUtf8).IsntError());
    Start();

    // Cases run in order against one list. Rows are never cleared, so each case's expected rows
    // also say that nothing earlier was added: only the final case adds a row.
    const struct {
        const char* action;
        CErrorState answer;
        std::string path;
        Strings calls;
        Strings rows;
    } cases[] = {
        // A cancel and a failure: the wizard showed them.
        {"actNewMemDiskImage", {-99987, 0}, "", {"QvtRunNewMemDiskWizard 260"}, {}},
        {"actNewFileDiskImage", {-99950, 2}, "", {"QvtRunNewFileDiskWizard 260 the helper"}, {}},
        // No wizard ran: the box says the function is missing.
        {"actNewCdromImage",
         {-99963, 0},
         "",
         {"QvtRunNewCdromImageWizard 260 0 the helper", "QvtShowErrorBox -99963"},
         {}},
        {"actNewCdromImageFromFile", {-99963, 0}, "", {"QvtOpenImageBuilder 1 1 the helper", "QvtShowErrorBox -99963"}, {}},
        // The builder adds its image itself.
        {"actNewCdromImageFromFile", {}, "", {"QvtOpenImageBuilder 1 1 the helper"}, {}},
        // A made image that the database refuses.
        {"actNewMemDiskImage",
         {},
         StoredPathOf(root + "/junk.QVT"),
         {"QvtRunNewMemDiskWizard 260", "QvtShowErrorBox -99938"},
         {}},
        {"actNewFileDiskImage", {}, image, {"QvtRunNewFileDiskWizard 260 the helper"}, {imageUtf8}},
    };
    // calls is cleared for each case, but the image list keeps what earlier cases added.
    for (const auto& row : cases) {
        core.calls.clear();
        core.wizardAnswer = row.answer;
        core.wizardPath = row.path;
        form->Action(row.action)->trigger();
        EXPECT_EQ(core.calls, row.calls) << row.action << " " << row.answer.ErrorCode();
        EXPECT_EQ(Rows(), row.rows) << row.action << " " << row.answer.ErrorCode();
    }
    const QTreeView* list = form->Controls().ilvImageListView;
    // After the last case the one added row, row 0, holds the list's current index.
    EXPECT_EQ(list->currentIndex().row(), 0) << "the new row has the focus";
}

TEST_F(MainCommands, WebLinksExplorerAndPropertiesGoToTheShellAndHelpAboutAndTheCheckToTheCore)
{
    Start();
    std::vector<SShellExecuteCall> shell;
    // The recorder collects shell calls instead of running them. The fixture's destructor removes
    // it again.
    SetShellExecuteRecorder([&](const SShellExecuteCall& call) { shell.push_back(call); });
    form->Action("actCompanyHomepage")->trigger();
    form->Action("actSupport")->trigger();
    form->Action("actEMail")->trigger();
    form->Controls().menuEntries.mniContact->trigger();
    // Without a drive the drive commands do nothing.
    form->Controls().dtvDeviceTreeView->setCurrentItem(form->DeviceTree().ProductNode());
    form->Action("actExplorer")->trigger();
    form->Action("actShellProperty")->trigger();
    // The M unit is the CD drive set up by the fixture, so both actions now record calls for M:\.
    Select('M');
    form->Action("actExplorer")->trigger();
    form->Action("actShellProperty")->trigger();
    // The system's sheet of an optical drive is no shell call; it says that
    // the drive does not answer here.
    form->Action("actSystemProperty")->trigger();
    // The optical drive sheet opens as its own top-level window. It is found by object name and
    // closed, so it does not linger into later tests.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QStringLiteral("frmOpticalDrive")) {
            EXPECT_EQ(Ui::test::CDialogDriver::LabelText(*window, "lbDeviceFailure"),
                      QStringLiteral("无法读取驱动器的设备信息。"));
            window->close();
        }
    }

    Strings calls;
    for (const SShellExecuteCall& call : shell)
        calls.push_back(call.verb + " " + call.file + " " + call.parameters + " " + std::to_string(call.show));
    // The first and fourth entries are identical: the contact entry opens the same link as the
    // homepage action.
    EXPECT_EQ(calls, (Strings{"open https://brennix.example/  1", "open https://brennix.example/support.php?prod=10000  1",
                              "open mailto:support@brennix.example  1", "open https://brennix.example/  1",
                              "open M:\\  1", "properties M:\\  1"}));

    core.calls.clear();
    form->Action("actHelpIndex")->trigger();
    form->Action("actHelpContent")->trigger();
    form->Action("actAbout")->trigger();
    // The update check goes to the core's versionChecks, not to calls, so it adds nothing to the
    // list below.
    form->Controls().menuEntries.mniAutoUpdate->trigger();
    EXPECT_EQ(core.calls, (Strings{"QvtShowHelpIndex window no keyword", "QvtShowHelpContents window",
                                   "QvtShowAbout with the tray quiet"}));
    // About left the restore trigger at None while it ran. Afterwards it must no longer be None.
    EXPECT_NE(form->TrayIcon().RestoreTrigger(), Ui::ETrayClick::None) << "the tray answers again";
    EXPECT_EQ(core.versionChecks, std::vector<bool>{true}) << "a check the user asked for";
}

TEST(DriveProperties, TheSheetShowsTheVolumeOrWhyThereIsNone)
{
    Ui::AdoptApplication(&Ui::test::TestApplication());
    // R holds a medium with a label in code page 936, a file system and a serial. S is a CD drive
    // with no medium, which the failure label below covers.
    SVolumeRecord disc;
    disc.medium = true;
    disc.label = test::Cp936("我的光盘");
    disc.fileSystem = "CDFS";
    disc.serial = 0x1234ABCD;
    disc.cdrom = true;
    ASSERT_TRUE(WriteVolumeRecord('R', disc));
    SVolumeRecord empty;
    empty.cdrom = true;
    ASSERT_TRUE(WriteVolumeRecord('S', empty));

    const std::unique_ptr<QWidget> sheet(Ui::MakeDrivePropertiesWindow(nullptr, "R:\\"));
    // Without this, closing the window would delete it while the unique_ptr still owns it.
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    sheet->show();
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("R:\\ 属性"));
    const auto text = [&](QWidget& window, const char* name) {
        const auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
        return label != nullptr ? label->text().toStdString() : std::string("(none)");
    };
    EXPECT_EQ(text(*sheet, "lbVolumeLabel"), "我的光盘");
    EXPECT_EQ(text(*sheet, "lbFileSystem"), "CDFS");
    // The serial 0x1234ABCD shows as two groups of four hex digits joined by a dash.
    EXPECT_EQ(text(*sheet, "lbSerialNumber"), "1234-ABCD");
    const QString shots = QStringLiteral(QVT_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    // GrabAndCheck returns a list of problems, and an empty list means the shot passed.
    EXPECT_EQ(Ui::test::GrabAndCheck(*sheet, shots + QStringLiteral("/drive-properties.png")), Strings{});

    const std::unique_ptr<QWidget> none(Ui::MakeDrivePropertiesWindow(nullptr, "S:\\"));
    none->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(text(*none, "lbVolumeFailure"), "驱动器中没有介质。");

    // The shell's "properties" opens it for a drive root alone.
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_INVOKEIDLIST;
    info.lpVerb = "properties";
    info.lpFile = "R:\\";
    EXPECT_EQ(ShellExecuteExA(&info), TRUE);
    QWidget* shown = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QStringLiteral("frmDriveProperties") && window->isVisible() && window != sheet.get())
            shown = window;
    ASSERT_NE(shown, nullptr);
    shown->close();
    info.lpFile = "R:\\folder";
    // The same call on a folder below the root fails, with SE_ERR_NOASSOC in hInstApp.
    EXPECT_EQ(ShellExecuteExA(&info), FALSE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.hInstApp), SE_ERR_NOASSOC);
    // Removes both volume records so later tests see neither drive.
    RemoveVolumeRecord('R');
    RemoveVolumeRecord('S');
}

TEST_F(MainCommands, Screenshots)
{
    Start();
    const QString shots = QStringLiteral(QVT_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    // Fixes the window size so the main window's screenshot always has the same dimensions.
    form->resize(760, 520);
    EXPECT_EQ(Ui::test::GrabAndCheck(*form, shots + QStringLiteral("/main-window.png")), Strings{});
    for (const char* name : {"mmiFileMenuBar", "mmiNewImage", "mmiDeviceMenuBar", "mmiToolsMenuBar",
                             "mmiSettingsMenuBar", "pmiSkinSolution", "mmiHelpMenuBar", "dpmDevicePopupMenu",
                             "ipmImagePopupMenu"}) {
        QMenu* menu = Menu(name);
        // Each menu pops up at the same point near the form's top-left corner. It is grabbed only
        // once exposed and hidden before the next one opens.
        menu->popup(form->mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu)) << name;
        EXPECT_TRUE(menu->grab().save(shots + QStringLiteral("/menu-%1.png").arg(QString::fromLatin1(name))))
            << name;
        menu->hide();
    }
    EXPECT_TRUE(form->Controls().ctrlbarToolBar->grab().save(shots + QStringLiteral("/toolbar.png")));
}

} // namespace
} // namespace Qvt
