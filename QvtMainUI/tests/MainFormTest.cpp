// The main form's life on a core of the test: each start-up failure shows
// its message and releases only what was made, in order; the exit releases
// everything in the fixed order, clears the published window only while it
// is this console's and closes a public-key session left open; a raising
// creation step skips the rest; the window answers what other programs send
// it; closing goes to the tray unless the program is to end. And the form as
// it looks under each skin.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidget>

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "External/QvtSkinDLL/QvtSkinDLL.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Ui/ThemeEngine.h"
#include "Platform/Ui/TrayIcon.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtCoreDLL/Ui/SkinEngineForm.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/MainActions.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/StatusBar.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Win32;
using Ui::test::CDialogDriver;
using test::CTestConsoleCore;

struct MainForm : ::testing::Test {
    // Adopts the test application and binds the message layer to Qt before any form exists; the
    // application name set here is the caption the tests expect on the console's own message
    // boxes.
    MainForm()
    {
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
        QCoreApplication::setApplicationName(QStringLiteral("Ormavel"));
    }
    // Restores the built-in theme so that a skin applied by one test, as in Screenshots, does not
    // carry over into the next.
    ~MainForm() override { Ui::SelectBuiltInTheme(); }

    // The shared block as the test reads it, kept open so that it outlives
    // the console's own handles.
    uint32_t PublishedWindow()
    {
        // Reads through the block and mutex the test holds; 0xFFFFFFFF comes back only when access
        // fails, which keeps it apart from 0, a cleared window.
        CQvtShareMemoryHelper access(core, heldBlock, heldMutex);
        return access.IsntError() ? access.Block()->MainConsoleWindow : 0xFFFFFFFF;
    }
    // An ASSERT inside a void helper returns only from the helper, so after a failed open
    // heldBlock stays null and later reads give 0xFFFFFFFF.
    void HoldBlock() { ASSERT_TRUE(core.QvtOpenSharedMemory(&heldBlock, &heldMutex).IsntError()); }
    void ReleaseBlock()
    {
        // Closing only an open block and then nulling it makes a second call do nothing.
        if (heldBlock != nullptr)
            core.QvtCloseSharedMemory(heldBlock, heldMutex);
        heldBlock = nullptr;
    }

    CTestConsoleCore core;
    SharedMemory* heldBlock = nullptr;
    HANDLE heldMutex = nullptr;
};

// Queues one expected box: it checks the text, the caption and the critical icon, then clicks OK
// so that the modal box returns and the creation or the exit goes on.
void ExpectStopBox(CDialogDriver& driver, const char* text, const char* caption)
{
    driver.Expect("MessageBox", [text, caption](QWidget& box) {
        auto& message = static_cast<QMessageBox&>(box);
        EXPECT_EQ(message.text(), QString::fromUtf8(text));
        EXPECT_EQ(message.windowTitle(), QString::fromUtf8(caption));
        EXPECT_EQ(message.icon(), QMessageBox::Critical);
        CDialogDriver::Click(box, "btnOK");
    });
}

// Each case makes one core step fail, in the order of creation, and expects the steps already made
// to be released in reverse.
TEST_F(MainForm, EachStartUpFailureShowsItsMessageAndReleasesWhatWasMade)
{
    struct SCase {
        const char* what;
        // The member pointer picks which error field of a fresh core is set to fail.
        CErrorState CTestConsoleCore::*error;
        CErrorState value;
        const char* text; // null: the core's error box
        const char* caption;
        // The core calls expected in order; the pairs nest, e.g. for "no ASPI" the driver API,
        // made after the callback, is destroyed before it.
        std::vector<std::string> log;
    };
    // A failing callback expects an empty log, as nothing was made; only the version case expects
    // its box from the core's own error call, logged with its code.
    const std::vector<SCase> cases = {
        {"no callback", &CTestConsoleCore::callbackError, CErrorState(-99998), kDriverFailedText, kDriverFailedCaption,
         {}},
        {"no driver", &CTestConsoleCore::driverError, CErrorState(-99930), kDriverFailedText, kDriverFailedCaption,
         {"QvtCreateHalvornCallback", "QvtFreeHalvornCallback"}},
        {"another driver version", &CTestConsoleCore::versionError, CErrorState(-99929), nullptr, "Ormavel",
         {"QvtCreateHalvornCallback", "QvtCreateDriverAPI", "QvtCheckDriverVersion", "QvtShowErrorBox -99929",
          "QvtDestroyDriverAPI", "QvtFreeHalvornCallback"}},
        {"no ASPI", &CTestConsoleCore::aspiError, CErrorState(-99998), kAspiFailedText, kAspiFailedCaption,
         {"QvtCreateHalvornCallback", "QvtCreateDriverAPI", "QvtCheckDriverVersion", "QvtDestroyDriverAPI",
          "QvtFreeHalvornCallback"}},
        {"no image database", &CTestConsoleCore::databaseError, CErrorState(-99924, 5), kDatabaseFailedText,
         kDatabaseFailedCaption,
         {"QvtCreateHalvornCallback", "QvtCreateDriverAPI", "QvtCheckDriverVersion", "QvtCreateWnAspi32",
          "QvtDestroyWnAspi32", "QvtDestroyDriverAPI", "QvtFreeHalvornCallback"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh core for each case keeps the logs and the error fields of one case out of the
        // next.
        CTestConsoleCore failing;
        failing.*c.error = c.value;
        CDialogDriver driver;
        if (c.text != nullptr)
            ExpectStopBox(driver, c.text, c.caption);
        else
            ExpectStopBox(driver, "驱动程序版本未知，请重新安装程序", c.caption);
        // Every failure yields no form at all, only its box.
        EXPECT_EQ(TfrmMainUI::Create(failing), nullptr);
        EXPECT_EQ(failing.log, c.log);
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_NE(window->objectName(), QStringLiteral("frmMainUI")) << "no main form is left";
    }
}

// The registry value QVTROOT points the form at the folder of the library that counts session
// closes.
TEST_F(MainForm, TheExitReleasesEverythingInItsOrder)
{
    // The public-key library is the stand-in that counts its session closes.
    const std::string stub = std::filesystem::path(HALVORN_STUB).parent_path().string();
    // The folder becomes a drive-Z path with backslashes, e.g. "/opt/lib" becomes "Z:\opt\lib";
    // the form is expected to add the library's name to it.
    std::string folder = "Z:" + stub;
    std::replace(folder.begin(), folder.end(), '/', '\\');
    HKEY product = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &product, nullptr),
              0);
    RegSetValueExA(product, "QVTROOT", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>(folder.size() + 1));
    RegCloseKey(product);
    void* library = ::dlopen(HALVORN_STUB, RTLD_NOW);
    ASSERT_NE(library, nullptr);
    // The counter returns the number of closes and writes the last closed session through its
    // pointer; the test subtracts closesBefore, so closes from earlier tests do not count.
    const auto closes = reinterpret_cast<uint32_t (*)(uint32_t*)>(::dlsym(library, "StubCloseCount"));
    uint32_t lastClosed = 0;
    const uint32_t closesBefore = closes(&lastClosed);

    // The block is held before creation so that the form's publishing and its clearing at the exit
    // can both be read.
    HoldBlock();
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->PublicKeyHelper().LibraryPath(), folder + "\\Halvorn.dll");
    EXPECT_EQ(PublishedWindow(), HandleToULong(form->Handle()));
    // A mount left its session open; no call has bound the library yet.
    *form->PublicKeyHelper().SessionSlot() = 41;
    // The skin form's destroyed signal puts it in the log and records how many closes had happened
    // by then, which fixes the close before the skin form goes.
    uint32_t closesAtSkinForm = 0;
    QObject::connect(form->SkinForm(), &QObject::destroyed, [&] {
        core.log.push_back("skin form");
        closesAtSkinForm = closes(&lastClosed) - closesBefore;
    });

    // The log is cleared so that only the exit's calls are compared.
    core.log.clear();
    // Destroying the form runs the exit.
    form.reset();
    EXPECT_EQ(core.log, (std::vector<std::string>{"QvtDestroyWnAspi32", "QvtDestroyDriverAPI", "QvtCloseImageDatabase",
                                                  "skin form", "QvtFreeHalvornCallback"}));
    EXPECT_EQ(closesAtSkinForm, 1u) << "the session closes before the skin form goes";
    EXPECT_EQ(closes(&lastClosed) - closesBefore, 1u) << "and only once";
    EXPECT_EQ(lastClosed, 41u);
    // The window was still this console's, so the exit clears it to 0.
    EXPECT_EQ(PublishedWindow(), 0u);
    ReleaseBlock();
    ::dlclose(library);
}

TEST_F(MainForm, TheExitLeavesAnotherConsolesWindowPublished)
{
    HoldBlock();
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    {
        CQvtShareMemoryHelper access(core, heldBlock, heldMutex);
        ASSERT_TRUE(access.IsntError());
        // Another console takes the published slot while the form lives; the braces end this
        // access before the exit reads the slot.
        access.Block()->MainConsoleWindow = 0x4242;
    }
    form.reset();
    // The exit finds a window that is not its own and leaves it as it is.
    EXPECT_EQ(PublishedWindow(), 0x4242u);
    ReleaseBlock();
}

TEST_F(MainForm, WithoutTheSharedBlockTheConsoleRunsUnpublished)
{
    // Opening the shared block fails; the creation is still expected to give a form, its skin form
    // and a running update timer.
    core.sharedMemoryError = CErrorState(-99925);
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->SkinForm(), nullptr);
    EXPECT_EQ(form->SkinForm()->SkinId(), 20000);
    EXPECT_TRUE(form->Controls().AutoUpdateTimer->isActive()) << "the creation ran to its end";
    // The error is cleared so that the test's own open succeeds; the slot is still 0, as the form
    // never wrote to it.
    core.sharedMemoryError = {};
    HoldBlock();
    EXPECT_EQ(PublishedWindow(), 0u);
    ReleaseBlock();
}

TEST_F(MainForm, ARaisingCreationStepSkipsTheRest)
{
    // The user's hive cannot be opened: reading the close action raises.
    const std::string users = test::StateRootPath() + "/registry/users";
    ::mkdir((test::StateRootPath() + "/registry").c_str(), 0755);
    ::mkdir(users.c_str(), 01777);
    ::chmod(users.c_str(), 01777);
    ::mkdir((users + "/" + std::to_string(::getuid())).c_str(), 0700);
    // A directory where the hive file should be makes it unopenable; only this mkdir is asserted,
    // as the earlier folders may already exist.
    ASSERT_EQ(::mkdir((users + "/" + std::to_string(::getuid()) + "/user.db").c_str(), 0700), 0);

    CDialogDriver driver;
    ExpectStopBox(driver, "程序异常,读取设置错误", "Ormavel");
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    // No expectation is left: the settings box was shown and answered during the creation.
    EXPECT_EQ(driver.Pending(), 0u);
    ASSERT_NE(form->SkinForm(), nullptr) << "the steps before it ran";
    EXPECT_FALSE(form->Controls().AutoUpdateTimer->isActive()) << "the steps after it did not";
    // The status panels are filled by a step after the raising one, so panel 1 is still empty.
    EXPECT_TRUE(form->Controls().sbStatusBar->PanelText(1).isEmpty());

    // Nor can the layout be saved at the exit, which goes on.
    ExpectStopBox(driver, "程序异常,不能保存设置", "Ormavel");
    form.reset();
    EXPECT_EQ(driver.Pending(), 0u);
}

TEST_F(MainForm, TheWindowAnswersOtherPrograms)
{
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    const HWND window = form->Handle();
    const UINT registered = RegisterWindowMessageA(kQvtRegisteredMessageName);

    // The ping is answered with 1 whatever its wParam holds.
    EXPECT_EQ(SendMessageA(window, WM_QVT_PING, 0, 0), 1);
    EXPECT_EQ(SendMessageA(window, WM_QVT_PING, 1, 0), 1) << "a ping that carries something is answered too";

    // The registered message carries the kind of notice in wParam and the skin tag in lParam;
    // exactly the entry whose data is 20004 ends up checked.
    SendMessageA(window, registered, QVT_NOTIFY_SKIN_CHANGED, 20004);
    const QList<QAction*>& skins = form->Controls().skinEntries;
    for (QAction* entry : skins)
        EXPECT_EQ(entry->isChecked(), entry->data().toInt() == 20004) << entry->text().toStdString();
    EXPECT_EQ(form->SkinForm()->SkinId(), 20000) << "the console's window only checks the entry";

    // Options changed: the close action is read again.
    HKEY options = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\Options", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &options, nullptr),
              0);
    // With the option set to 0, rereading the options turns CloseFlag on, so a close then ends the
    // program.
    const DWORD close = 0;
    RegSetValueExA(options, "ActionAfterCloseMainWin", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&close), 4);
    RegCloseKey(options);
    EXPECT_FALSE(form->CloseFlag());
    SendMessageA(window, registered, QVT_NOTIFY_OPTIONS_CHANGED, 0);
    EXPECT_TRUE(form->CloseFlag());

    // Resuming from suspend is answered with 1; query-end-session returns 1 to let the session
    // end, and CloseFlag stays on.
    EXPECT_EQ(SendMessageA(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0), 1);
    EXPECT_EQ(SendMessageA(window, WM_QUERYENDSESSION, 0, 0), 1);
    EXPECT_TRUE(form->CloseFlag());
}

// The console and the core library each have their windows on the one
// user-interface thread: a send from either to the other's window is
// answered while the sender waits, not after its time-out.
TEST_F(MainForm, TheConsoleAndTheCoreAnswerEachOthersSendsAtOnce)
{
    // The core's windows are put on the test application, the one user-interface thread the
    // console's windows use.
    core.OverrideDLLApplication(&Ui::test::TestApplication());
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    // The clock starts before the ping, so both sends count against the 4 s bound.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Core::QvtPingWindow(form->Handle()), CErrorState()) << "the core pings the console's window";

    const UINT registered = RegisterWindowMessageA(kQvtRegisteredMessageName);
    EXPECT_NE(SendMessageTimeoutA(HWND_BROADCAST, registered, QVT_NOTIFY_SKIN_CHANGED, 20002, SMTO_NORMAL, 5000,
                                  nullptr),
              0);
    // Answered, not timed out: well under the broadcast's 5 s per window,
    // with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // The broadcast reaches every top-level window, so each skin-engine form applies tag 20002
    // itself; exactly two such forms are expected.
    int skinForms = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QStringLiteral("frmSkinEngine")) {
            ++skinForms;
            EXPECT_EQ(window->property("qvtSkinId").toInt(), 20002);
        }
    }
    EXPECT_EQ(skinForms, 2) << "the console's and the core's";
}

TEST_F(MainForm, AClosedWindowGoesToTheTrayAndAWakeUpBringsItBack)
{
    // The tray is forced available so that a close hides the window to it; the override is cleared
    // at the end.
    Ui::CTrayIcon::OverrideAvailable(true);
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    form->show();
    ASSERT_FALSE(form->CloseFlag()) << "without the option a close minimises";
    // close() returns false: the close is refused and the window is hidden to the tray instead.
    EXPECT_FALSE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->TrayIcon().IsVisible());

    {
        // A command from the tray shows its dialog: no wake-up now.
        Ui::TTrayIconHelper guard(form->TrayIcon());
        // While the guard lives, a restore request is ignored and the window stays hidden.
        SendMessageA(form->Handle(), WM_QVT_RESTORE, 0, 0);
        EXPECT_FALSE(form->isVisible());
    }
    SendMessageA(form->Handle(), WM_QVT_RESTORE, 0, 0);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->TrayIcon().IsVisible());

    // Minimising to the tray and then double-clicking the icon shows the window again.
    form->MinimizeToTray();
    form->TrayIcon().Click(Ui::ETrayClick::DoubleClick);
    EXPECT_TRUE(form->isVisible());

    // "退出(&X)" closes whatever the option says.
    form->Action("actWindowClose")->trigger();
    // With CloseFlag off, the exit action still hides both the window and the tray icon.
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->TrayIcon().IsVisible());
    Ui::CTrayIcon::OverrideAvailable(std::nullopt);
}

TEST_F(MainForm, TheStatusBarCountsAndItsTextPanelTakesTheRest)
{
    // The fixed panels take 54 * 3 + 64 = 226, so 600 leaves 374 for the text panel, and 200 would
    // leave -26, which gives 0.
    EXPECT_EQ(StatusTextPanelWidth(600, {0, 54, 54, 54, 64}), 374);
    EXPECT_EQ(StatusTextPanelWidth(200, {0, 54, 54, 54, 64}), 0);

    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    form->show();
    TStatusBar* bar = form->Controls().sbStatusBar;
    // Panel 0 is the text panel; every counting panel after it starts at "0".
    for (int panel = 1; panel < kStatusPanelCount; ++panel)
        EXPECT_EQ(bar->PanelText(panel), QStringLiteral("0"));
    form->resize(900, 500);
    QApplication::processEvents();
    // After the resize is processed, the text panel gets the bar's width less the four fixed
    // panels.
    EXPECT_EQ(bar->PanelWidth(0), bar->width() - 54 * 3 - 64);
    EXPECT_EQ(form->minimumSize(), QSize(650, 440));
}

// The form under each look, with a few nodes and rows such as the device
// tree and the image list show, so that their pictures show too.
void ShowSampleContent(const SMainFormControls& controls, CImageRowModel& model)
{
    // QList::value gives an empty icon for an index out of range, so a missing picture shows blank
    // and does not fail.
    const QList<QIcon>& images = controls.ilMainImageList;
    // Adds a child under the parent with the caption and the picture at the given index of the
    // image list.
    const auto node = [&](QTreeWidgetItem* parent, const char* caption, int image) {
        auto* item = new QTreeWidgetItem(parent, {QString::fromUtf8(caption)});
        item->setIcon(0, images.value(image));
        return item;
    };
    // Top-level nodes are added straight to the tree view and then expanded, so that every picture
    // shows.
    auto* product = new QTreeWidgetItem(controls.dtvDeviceTreeView, {QStringLiteral("Ormavel")});
    product->setIcon(0, images.value(0));
    QTreeWidgetItem* disks = node(product, "Ormadrive", 1);
    node(disks, "(K:) DATA (Work.QVT)", 1);
    node(disks, "(L:) (无碟片)", 1);
    QTreeWidgetItem* discs = node(product, "Ormadisc", 2);
    node(discs, "(M:) (无碟片)", 2);
    auto* others = new QTreeWidgetItem(controls.dtvDeviceTreeView, {QStringLiteral("其他光驱")});
    others->setIcon(0, images.value(3));
    node(others, "(E:) (无碟片)", 3);
    controls.dtvDeviceTreeView->expandAll();

    struct SRow {
        const char* name;
        const char* kind;
        const char* state;
        int image;
    };
    // Each row has a kind text and an image index; only the first row carries a mount state.
    const SRow rows[] = {
        {"Work.QVT", "文件硬盘", "K:\\ ", 5},     {"Plain.QVT", "文件硬盘", "", 6}, {"Backup.QVT", "镜像光盘", "", 7},
        {"Setup.ISO", "镜像光盘", "", 8},          {"Scratch.QVT", "内存硬盘", "", 30}, {"Lost.QVT", "", "", 4},
    };
    for (const SRow& row : rows) {
        // Append gives the new row's index; after its kind and state are filled, RowsChanged over
        // that one row makes the view show them.
        const int index = model.Append(std::string("Z:\\home\\user\\images\\") + row.name);
        model.Row(index).kind = {row.kind, row.image};
        model.Row(index).mountState = row.state;
        model.RowsChanged(index, index);
    }
}

TEST_F(MainForm, Screenshots)
{
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    // The tree is cleared so that only the sample nodes are shown.
    form->DeviceTree().ClearDeviceTree(); // the sample's nodes in place of a machine without units
    form->show();
    QApplication::processEvents(); // the activation's refresh of the rows comes first
    ShowSampleContent(form->Controls(), form->ImageList()->Model());
    form->UpdateStatusBar();
    std::filesystem::create_directories(QVT_SCREENSHOT_DIR);
    // For each skin: apply it, check the id took, check its menu entry, and process events before
    // the grab, so that the picture shows the new look.
    for (const SSkinEntry& skin : std::vector<SSkinEntry>(kSkinEntries, kSkinEntries + kSkinEntryCount)) {
        SCOPED_TRACE(skin.caption);
        form->SkinForm()->ApplySkin(skin.tag);
        ASSERT_EQ(form->SkinForm()->SkinId(), skin.tag);
        form->CheckSkinMenuItem(skin.tag);
        QApplication::processEvents();
        // The file is named by the tag, e.g. tag 20004 gives frmMainUI-20004.png.
        const QString png = QStringLiteral(QVT_SCREENSHOT_DIR "/frmMainUI-%1.png").arg(skin.tag);
        // Each problem found in the grab is a non-fatal failure, so the remaining skins are still
        // captured.
        for (const std::string& problem : Ui::test::GrabAndCheck(*form, png))
            ADD_FAILURE() << problem;
    }
}

} // namespace
} // namespace Qvt
