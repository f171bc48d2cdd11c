// What other programs and the system tell the console's window, sent by
// another process (qvtmsg) while the test's loop answers: each message's
// answer and effect. The close rules, the tray with a notification area the
// test stands in and without one, the tray menu with its device submenus
// and their enable rules, and the automatic version check after the start.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Ui/TrayIcon.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtCoreDLL/Ui/SkinEngineForm.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/MainMenus.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"

namespace Qvt {
namespace {

using namespace Win32;
using Ui::CTrayIcon;
using Ui::test::CDialogDriver;
using Strings = std::vector<std::string>;

// The key under HKEY_CURRENT_USER that every option in these tests goes to; the close-action test
// deletes its whole tree before each case, so each case starts with no options at all.
constexpr char kOptionsKey[] = "Software\\Brennix\\Qvtarken\\Options";

// Creates the options key if needed and stores one value of any type and size; a failed create
// ends only this helper, not the calling test, and the write's own result is not checked.
void PutOption(const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY options = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kOptionsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &options, nullptr),
              0);
    RegSetValueExA(options, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(options);
}

// Stores the close action as a four-byte REG_DWORD; in the rows below, 0 leads to CloseFlag true
// and 1 to CloseFlag false once the form reads it.
void PutCloseAction(DWORD action)
{
    PutOption("ActionAfterCloseMainWin", REG_DWORD, &action, sizeof action);
}

// What qvtmsg printed for `arguments`; the test's loop answers the window
// meanwhile, as the console's would.
std::string FromPeer(const QStringList& arguments)
{
    QProcess peer;
    peer.start(QStringLiteral(QVT_MSG_COMMAND), arguments);
    EXPECT_TRUE(peer.waitForStarted());
    // qWaitFor keeps processing events while it waits, so the test's window can answer the peer's
    // message; after 30 seconds the wait gives up and the expectation fails.
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.state() == QProcess::NotRunning; }, 30000));
    // A non-zero exit fails here and shows what the peer wrote to its standard error.
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    return peer.readAllStandardOutput().toStdString();
}

// The answer another process gets to the message it sends the window.
std::string SendFromPeer(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    // Numbers go to the peer in lowercase hexadecimal with a 0x prefix, e.g. 20004 becomes
    // "0x4e24".
    const auto number = [](uint64_t value) { return QStringLiteral("0x%1").arg(value, 0, 16); };
    // The handle goes in decimal, and lParam is cut to its low 32 bits first, so -1 is passed as
    // 0xffffffff; the output compared by callers has the form "answer N\n".
    return FromPeer({QStringLiteral("send"), QString::number(HandleToULong(window)), number(message), number(wParam),
                     number(static_cast<uint32_t>(lParam)), QStringLiteral("5000")});
}

struct WindowMessages : ::testing::Test {
    WindowMessages()
    {
        // The application and the message binding must be in place before a form is created; K as
        // a disk at 0 and M as a CD at 1 are what the scripted driver reports.
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
        core.driver.units = {test::DiskUnit(0, 'K'), test::CdUnit(1, 'M')};
    }
    ~WindowMessages() override
    {
        // The form goes before the tray override is cleared, so the next test starts with the
        // default availability.
        form.reset();
        CTrayIcon::OverrideAvailable(std::nullopt);
    }

    void Start()
    {
        // The form reads its close action when created, so tests put options before calling Start.
        form = TfrmMainUI::Create(core);
        ASSERT_NE(form, nullptr);
        form->show();
        // Lets the show take effect before any message is sent to the window.
        QApplication::processEvents();
    }
    // The caption has the form "(K:) (Work.QVT)"; a unit without an image shows the no-disc text
    // instead.
    std::string Caption(char letter) { return form->DeviceTree().FindDeviceNodeByDrive(letter)->text(0).toStdString(); }
    HWND Window() { return form->Handle(); }

    test::CMachineCore core;
    std::unique_ptr<TfrmMainUI> form;
};

TEST_F(WindowMessages, EachMessageFromAnotherProgramHasItsAnswerAndEffect)
{
    // With action 1 CloseFlag starts false, so the options-changed row can see it turn true.
    PutCloseAction(1);
    Start();
    // The same name gives the same number in every process, which is how the peer can send this
    // message.
    const UINT registered = RegisterWindowMessageA(kQvtRegisteredMessageName);
    struct SRow {
        const char* what;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        const char* answer;
        std::function<void()> before;
        std::function<void()> after;
    };
    // Rows run in order on one form, so a row sees what earlier rows left: the first resume row
    // expects the path set in the suspend row's before step, which the suspend itself did not
    // show.
    const SRow rows[] = {
        {"a ping", WM_QVT_PING, 0, 0, "answer 1\n", {}, {}},
        {"a ping that carries something", WM_QVT_PING, 5, 7, "answer 1\n", {}, {}},
        {"options changed: the close action is read again", registered, QVT_NOTIFY_OPTIONS_CHANGED, 0, "answer 0\n",
         [&] {
             PutCloseAction(0);
             EXPECT_FALSE(form->CloseFlag());
         },
         [&] { EXPECT_TRUE(form->CloseFlag()); }},
        {"skin changed: its entry is checked", registered, QVT_NOTIFY_SKIN_CHANGED, 20004, "answer 0\n", {},
         [&] {
             for (const QAction* entry : form->Controls().skinEntries)
                 EXPECT_EQ(entry->isChecked(), entry->data().toInt() == 20004) << entry->text().toStdString();
             EXPECT_EQ(form->SkinForm()->SkinId(), 20000) << "the skin form applies it from its own notice";
         }},
        {"the image list changed", registered, QVT_NOTIFY_IMAGE_LIST_CHANGED, 0, "answer 0\n",
         [&] {
             HKEY image = nullptr;
             // Adds entry 0 to the image database behind the form's back; the list keeps counting
             // 0 until the image-list notice makes it read again, and then counts 1.
             ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\ImageDatabase\\0", 0,
                                       nullptr, 0, KEY_WRITE, nullptr, &image, nullptr),
                       0);
             const char path[] = "Z:\\img\\Other.QVT";
             RegSetValueExA(image, "ImageName", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
             RegCloseKey(image);
             EXPECT_EQ(form->ImageList()->Model().Count(), 0);
         },
         [&] { EXPECT_EQ(form->ImageList()->Model().Count(), 1); }},
        {"an unknown notice", registered, 0x10002, 0, "answer 0\n", {}, {}},
        {"suspended: nothing is read", WM_POWERBROADCAST, PBT_APMSUSPEND, 0, "answer 1\n",
         [&] { core.driver.units[0].imagePath = "Z:\\img\\Work.QVT"; },
         [&] { EXPECT_EQ(Caption('K'), "(K:) (无碟片)"); }},
        {"resumed: the drives are read again", WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0, "answer 1\n", {},
         [&] { EXPECT_EQ(Caption('K'), "(K:) (Work.QVT)"); }},
        {"resumed after a critical suspend", WM_POWERBROADCAST, PBT_APMRESUMECRITICAL, 0, "answer 1\n",
         [&] { core.driver.units[1].imagePath = "Z:\\img\\Disc.ISO"; },
         [&] { EXPECT_EQ(Caption('M'), "(M:) (Disc.ISO)"); }},
        {"the session may end", WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, "answer 1\n",
         [&] {
             // Resets the flag that the options-changed row set, so the row shows that the session
             // query alone sets it again.
             PutCloseAction(1);
             form->LoadCloseAction();
             EXPECT_FALSE(form->CloseFlag());
         },
         [&] {
             EXPECT_TRUE(form->CloseFlag());
             // The query is answered 1 yet the form stays shown; only the WITH-end rows below
             // close it.
             EXPECT_TRUE(form->isVisible());
         }},
        {"another program refused the end", WM_ENDSESSION, 0, ENDSESSION_LOGOFF, "answer 0\n", {},
         [&] { EXPECT_TRUE(form->isVisible()); }},
        {"the session ends: the form closes", WM_ENDSESSION, 1, ENDSESSION_LOGOFF, "answer 0\n",
         [&] {
             // Close action 1 would send the window to the tray; the final WM_ENDSESSION with
             // wParam 1 still sets the flag and hides the form, while the row before with wParam 0
             // left it shown.
             PutCloseAction(1);
             form->LoadCloseAction();
         },
         [&] {
             EXPECT_TRUE(form->CloseFlag());
             EXPECT_FALSE(form->isVisible());
         }},
    };
    // Each row runs its before step, then the peer's send, then its after checks.
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.before)
            row.before();
        EXPECT_EQ(SendFromPeer(Window(), row.message, row.wParam, row.lParam), row.answer);
        if (row.after)
            row.after();
    }
}

TEST_F(WindowMessages, TheBroadcastReachesTheSkinFormsAndTheConsolesOwnWindow)
{
    Start();
    // Sent from within the process, the broadcast changes both the skin form's id and the checked
    // menu entry.
    form->BroadcastRegisteredMessage(QVT_NOTIFY_SKIN_CHANGED, 20003);
    EXPECT_EQ(form->SkinForm()->SkinId(), 20003);
    for (const QAction* entry : form->Controls().skinEntries)
        EXPECT_EQ(entry->isChecked(), entry->data().toInt() == 20003) << entry->text().toStdString();
}

TEST_F(WindowMessages, TheSessionNoticesOfTheAdministratorsCommandReachTheWindow)
{
    PutCloseAction(1);
    Start();
    core.driver.units[0].imagePath = "Z:\\img\\Work.QVT";
    // The peer's output for suspend includes "windows answered"; K's path was set first but the
    // caption still shows no disc until the resume reads the drives again.
    EXPECT_NE(FromPeer({QStringLiteral("suspend")}).find("windows answered"), std::string::npos);
    EXPECT_EQ(Caption('K'), "(K:) (无碟片)");
    FromPeer({QStringLiteral("resume")});
    EXPECT_EQ(Caption('K'), "(K:) (Work.QVT)");
    EXPECT_TRUE(form->isVisible());

    FromPeer({QStringLiteral("logoff")});
    // With close action 1 the logoff still closes the form.
    EXPECT_TRUE(form->CloseFlag());
    EXPECT_FALSE(form->isVisible()) << "the form closed";
}

TEST_F(WindowMessages, TheCloseActionDecidesWhatACloseDoes)
{
    struct SCase {
        const char* what;
        std::function<void()> store;
        bool closes;
    };
    // Kept outside the lambda so its buffer lives through the call; the size of 2 covers "0" and
    // its terminating zero.
    const std::string text = "0";
    const SCase cases[] = {
        {"no option", [] {}, false},
        {"0: the program ends", [] { PutCloseAction(0); }, true},
        {"1: to the tray", [] { PutCloseAction(1); }, false},
        {"another number", [] { PutCloseAction(7); }, false},
        {"another type", [&] { PutOption("ActionAfterCloseMainWin", REG_SZ, text.c_str(), 2); }, false},
    };
    // With a tray, a close that does not end the program hides the window behind the icon.
    CTrayIcon::OverrideAvailable(true);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the key makes the "no option" case find nothing.
        RegDeleteTreeA(HKEY_CURRENT_USER, kOptionsKey);
        c.store();
        Start();
        EXPECT_EQ(form->CloseFlag(), c.closes);
        // close returns true only for action 0; no value, 7 or a REG_SZ value all keep the window
        // in the tray.
        EXPECT_EQ(form->close(), c.closes);
        EXPECT_FALSE(form->isVisible());
        // The icon shows exactly when the window went to the tray instead of closing.
        EXPECT_EQ(form->TrayIcon().IsVisible(), !c.closes);

        // "退出(&X)" ends the program whatever the option says.
        form->Action("actWindowClose")->trigger();
        EXPECT_TRUE(form->CloseFlag());
        EXPECT_FALSE(form->TrayIcon().IsVisible());
        // Each case needs a new form because the option is read at creation.
        form.reset();
    }
}

TEST_F(WindowMessages, WithATrayTheWindowHidesBehindTheIconAndComesBack)
{
    CTrayIcon::OverrideAvailable(true);
    Start();
    CTrayIcon& icon = form->TrayIcon();
    EXPECT_FALSE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(icon.IsVisible());

    // A restarted taskbar gets the icon again; the window stays in the tray.
    EXPECT_EQ(SendFromPeer(Window(), RegisterWindowMessageA("TaskbarCreated")), "answer 0\n");
    // The taskbar notice is answered 0 and leaves both the icon and the hidden window as they
    // were.
    EXPECT_TRUE(icon.IsVisible());
    EXPECT_FALSE(form->isVisible());

    // A double-click swaps back: the window shows and the icon goes.
    icon.Click(Ui::ETrayClick::DoubleClick);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(icon.IsVisible());

    // Minimising goes to the tray as well.
    form->showMinimized();
    // The move to the tray follows the minimise through the event loop, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }));
    EXPECT_TRUE(icon.IsVisible());
    // Restoring from the tray menu also leaves the minimised state.
    form->Controls().trayMenu.mmiRestoreMainForm->trigger();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());

    // While a command from the tray shows its dialog, neither a second
    // start nor the icon brings the window back or opens the menu.
    form->MinimizeToTray();
    // The driver runs the callback when the confirmation box opens, so the checks inside run while
    // the command's dialog is still up.
    CDialogDriver driver;
    driver.Expect("MessageBox", [&](QWidget& box) {
        // The peer still gets answer 0, but the window stays hidden while the dialog is shown.
        EXPECT_EQ(SendFromPeer(Window(), WM_QVT_RESTORE, 1, 2), "answer 0\n");
        icon.Click(Ui::ETrayClick::RightButtonUp);
        EXPECT_FALSE(form->Controls().trayMenu.pmTrayPopupMenu->isVisible());
        EXPECT_FALSE(form->isVisible());
        CDialogDriver::Click(box, "btnNo");
    });
    form->Action("actUnMountAllImages")->trigger();
    // Zero pending means the expected box did open and was handled.
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_FALSE(form->isVisible());

    // Afterwards a wake-up, with or without parameters, restores it.
    EXPECT_EQ(SendFromPeer(Window(), WM_QVT_RESTORE, 1, 2), "answer 0\n");
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(icon.IsVisible());
}

TEST_F(WindowMessages, WithoutATrayTheWindowIsMinimisedAndStaysReachable)
{
    // Without a notification area a close minimises the window and no icon appears.
    CTrayIcon::OverrideAvailable(false);
    Start();
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
    EXPECT_FALSE(form->TrayIcon().IsVisible());

    EXPECT_EQ(SendFromPeer(Window(), WM_QVT_RESTORE), "answer 0\n");
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());

    // A guarded dialog holds the window where it is.
    form->showMinimized();
    QApplication::processEvents();
    {
        // While this guard lives a restore message leaves the window minimised; once it is
        // destroyed the same message restores it.
        Ui::TTrayIconHelper guard(form->TrayIcon());
        SendFromPeer(Window(), WM_QVT_RESTORE);
        EXPECT_TRUE(form->isMinimized());
    }
    SendFromPeer(Window(), WM_QVT_RESTORE);
    EXPECT_FALSE(form->isMinimized());
}

TEST_F(WindowMessages, MaximisingKeepsTheNormalBounds)
{
    Start();
    form->setGeometry(40, 50, 700, 480);
    const QRect normal = form->geometry();
    form->showMaximized();
    QApplication::processEvents();
    // The bounds saved are those from before the maximise.
    EXPECT_EQ(form->SavedNormalBounds(), normal);
}

TEST_F(WindowMessages, TheAutomaticVersionCheckRunsOnceAboutASecondAfterTheStart)
{
    Start();
    // Nothing is checked right after the start; the check comes later, with false recorded for the
    // automatic one.
    EXPECT_TRUE(core.versionChecks.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !core.versionChecks.empty(); }, 5000));
    EXPECT_EQ(core.versionChecks, std::vector<bool>{false}) << "the automatic flag";
    // A further second and a half shows no second check.
    QTest::qWait(1500);
    EXPECT_EQ(core.versionChecks.size(), 1u) << "once";
}

// The tray menu's entries by caption ("-" a separator; a disabled entry in
// brackets).
Strings Entries(const QMenu& menu)
{
    // Hidden entries are skipped, but every separator is listed even if hidden; a disabled "X" is
    // listed as "[X]".
    Strings entries;
    for (const QAction* entry : menu.actions()) {
        if (entry->isSeparator())
            entries.push_back("-");
        else if (entry->isVisible())
            entries.push_back(entry->isEnabled() ? entry->text().toStdString()
                                                 : "[" + entry->text().toStdString() + "]");
    }
    return entries;
}

// Matches the caption exactly, accelerator marker included, and only entries that carry a submenu;
// null when none does.
QMenu* Submenu(const QMenu& menu, const std::string& caption)
{
    for (const QAction* entry : menu.actions())
        if (entry->menu() != nullptr && entry->text().toStdString() == caption)
            return entry->menu();
    return nullptr;
}

// Returns the first entry of any kind whose caption matches, or null.
QAction* Entry(const QMenu& menu, const std::string& caption)
{
    for (QAction* entry : menu.actions())
        if (entry->text().toStdString() == caption)
            return entry;
    return nullptr;
}

std::string Address(const test::SUnit& unit)
{
    // %#x adds the 0x prefix for any value but zero, which prints as "0".
    char text[16];
    std::snprintf(text, sizeof text, "%#x", test::CScriptedDriver::Address(unit));
    return text;
}

struct TrayMenu : WindowMessages {
    // SetUp runs after the fixture's constructor, so these three units replace the two set there.
    void SetUp() override
    {
        // K holds a disk, L none, M a CD whose medium is out; E is another
        // drive with a disc.
        core.driver.units = {test::DiskUnit(0, 'K', "Z:\\img\\Work.QVT"), test::DiskUnit(1, 'L'),
                             test::CdUnit(2, 'M', "Z:\\img\\Disc.ISO")};
        // With M's medium out, its submenu shows eject disabled and insert enabled.
        core.driver.units[2].mediumLoaded = false;
    }
    void WithOtherDrive()
    {
        // One adapter and one device on drive E; the volume record gives E the caption "(E:) DISC"
        // in the other-drives set.
        core.adapterCount = 1;
        core.aspiDevices = {{0, 0, 5, 'E'}};
        ASSERT_TRUE(WriteVolumeRecord('E', {true, "DISC", "CDFS", 0}));
    }
    // Opens the tray menu as the icon's right click does.
    QMenu& OpenMenu()
    {
        // The window goes to the tray first so that the icon is there to be right-clicked.
        form->MinimizeToTray();
        form->TrayIcon().Click(Ui::ETrayClick::RightButtonUp);
        QMenu& menu = *form->Controls().trayMenu.pmTrayPopupMenu;
        EXPECT_TRUE(menu.isVisible());
        return menu;
    }
};

TEST_F(TrayMenu, EachDeviceHasItsSubmenuWithTheEnableRulesOfItsKind)
{
    WithOtherDrive();
    CTrayIcon::OverrideAvailable(true);
    Start();
    QMenu& menu = OpenMenu();
    EXPECT_EQ(Entries(menu), (Strings{"显示主窗口(&M)", "-", "Ormadrive(&H)", "Ormadisc(&C)", "其他光驱(&W)", "-",
                                      "卸载全部镜像(&L)...", "改变设备数目(&N)...", "重新扫描设备(&B)", "-",
                                      "镜像工具(&O)", "-", "关于(&A)...", "-", "退出(&X)"}));
    EXPECT_EQ(Entries(*Submenu(menu, "镜像工具(&O)")), (Strings{"镜像制作(&I)", "镜像医生(&D)", "镜像粉碎机(&M)"}));

    const STrayMenu& tray = form->Controls().trayMenu;
    EXPECT_EQ(Entries(*tray.pmiFileDiskSet), (Strings{"(K:) (Work.QVT)", "(L:) (无碟片)"}));
    EXPECT_EQ(Entries(*tray.pmiFileCdromSet), Strings{"(M:) (Disc.ISO)"});
    EXPECT_EQ(Entries(*tray.pmiOuterCdromSet), Strings{"(E:) DISC"});

    struct SCase {
        QMenu* set;
        const char* node;
        Strings entries;
    };
    // The expected lists show the rules: unload is off for L, which has no image; eject and insert
    // follow M's medium; image making is off for the units and on for E; system properties is on
    // for M and E only.
    const SCase cases[] = {
        {tray.pmiFileDiskSet, "(K:) (Work.QVT)",
         {"载入镜像(&M)", "卸载镜像(&U)", "-", "弹出托盘(&T)", "[插入托盘(&I)]", "-", "[制作镜像(&O)...]", "-",
          "Shell属性(&P)", "[系统属性(&S)]", "资源管理器(&E)"}},
        {tray.pmiFileDiskSet, "(L:) (无碟片)",
         {"载入镜像(&M)", "[卸载镜像(&U)]", "-", "弹出托盘(&T)", "[插入托盘(&I)]", "-", "[制作镜像(&O)...]", "-",
          "Shell属性(&P)", "[系统属性(&S)]", "资源管理器(&E)"}},
        {tray.pmiFileCdromSet, "(M:) (Disc.ISO)",
         {"载入镜像(&M)", "卸载镜像(&U)", "-", "[弹出托盘(&T)]", "插入托盘(&I)", "-", "[制作镜像(&O)...]", "-",
          "Shell属性(&P)", "系统属性(&S)", "资源管理器(&E)"}},
        {tray.pmiOuterCdromSet, "(E:) DISC",
         {"弹出托盘(&T)", "插入托盘(&I)", "-", "制作镜像(&O)...", "-", "Shell属性(&P)", "系统属性(&S)",
          "资源管理器(&E)"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.node);
        QMenu* device = Submenu(*c.set, c.node);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(Entries(*device), c.entries);
        // Only the units have a load entry with a submenu, and its first entry is the browse
        // entry.
        if (QMenu* mount = Submenu(*device, "载入镜像(&M)")) {
            EXPECT_EQ(Entries(*mount).front(), "浏览镜像(&B)...");
        }
    }

    // An entry acts on its own drive: M's medium goes in.
    core.driver.log.clear();
    // The menu is closed before the trigger, so the action runs as after a click.
    menu.hide();
    QAction* load = Entry(*Submenu(*tray.pmiFileCdromSet, "(M:) (Disc.ISO)"), "插入托盘(&I)");
    ASSERT_NE(load, nullptr);
    load->trigger();
    // The log holds exactly one call, and it names M's address.
    EXPECT_EQ(core.driver.log, Strings{"LoadMedium " + Address(core.driver.units[2])});
}

TEST_F(TrayMenu, OpeningReadsTheDrivesAgainAndEmptySetsAreOff)
{
    CTrayIcon::OverrideAvailable(true);
    Start();
    // L gets an image after the start; opening the menu reads the drives again, so both the menu
    // and the tree show it.
    core.driver.units[1].imagePath = "Z:\\img\\New.QVT";
    QMenu& menu = OpenMenu();
    const STrayMenu& tray = form->Controls().trayMenu;
    EXPECT_EQ(Entries(*tray.pmiFileDiskSet), (Strings{"(K:) (Work.QVT)", "(L:) (New.QVT)"}));
    EXPECT_EQ(Caption('L'), "(L:) (New.QVT)") << "the tree too";
    // With no other drive the set has no entries and its own entry is disabled.
    EXPECT_FALSE(tray.pmiOuterCdromSet->menuAction()->isEnabled()) << "no other drive";
    EXPECT_TRUE(tray.pmiOuterCdromSet->actions().isEmpty());
    menu.hide();

    // A set of more than twelve scrolls, twelve at a time.
    for (uint8_t target = 3; target < 16; ++target)
        core.driver.units.push_back(test::DiskUnit(target, static_cast<char>('N' + target - 3)));
    // The tree is rebuilt so the thirteen new units join, 3 + 13 = 15 disk units in all.
    form->DeviceTree().RebuildDeviceTree();
    OpenMenu();
    // The set is popped up so that the visibility of its entries is worked out.
    tray.pmiFileDiskSet->popup(QPoint(0, 0));
    QApplication::processEvents();
    int shown = 0;
    for (const QAction* entry : tray.pmiFileDiskSet->actions())
        shown += entry->isVisible() && entry->menu() != nullptr;
    // 12 of the 15 unit submenus are visible at a time.
    EXPECT_EQ(shown, 12);
    EXPECT_EQ(tray.pmiFileDiskSet->actions().size(), 15 + 2) << "fifteen units and the two arrows";
    tray.pmiFileDiskSet->hide();
    menu.hide();
}

TEST_F(TrayMenu, Screenshots)
{
    WithOtherDrive();
    CTrayIcon::OverrideAvailable(true);
    Start();
    std::filesystem::create_directories(QVT_SCREENSHOT_DIR);
    const auto grab = [](QWidget& window, const char* name) {
        // Every problem the grab reports becomes a separate, non-fatal failure.
        for (const std::string& problem :
             Ui::test::GrabAndCheck(window, QStringLiteral(QVT_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name))))
            ADD_FAILURE() << problem;
    };
    // The menu, the hard-disk set and one unit's submenu, each opened.
    QMenu& menu = OpenMenu();
    grab(menu, "pmTrayPopupMenu");
    QMenu* disks = form->Controls().trayMenu.pmiFileDiskSet;
    // The disk set and then K's submenu are each popped up at the corner, grabbed and hidden
    // again.
    for (QMenu* submenu : {disks, Submenu(*disks, "(K:) (Work.QVT)")}) {
        submenu->popup(QPoint(0, 0));
        QApplication::processEvents();
        grab(*submenu, submenu == disks ? "pmTrayPopupMenu-disks" : "pmTrayPopupMenu-K");
        submenu->hide();
    }
    menu.hide();

    // The restore handler is called directly for the last screenshot.
    form->mmiRestoreMainFormClick();
    QApplication::processEvents();
    grab(*form, "frmMainUI-restored");
}

} // namespace
} // namespace Qvt
