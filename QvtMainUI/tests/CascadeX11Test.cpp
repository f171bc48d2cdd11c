// The tray's cascading submenus and the place of a tool window on a real X
// server: Xvfb with openbox managing it, Qt on its xcb platform in a helper
// run of this program, the positions as the window manager left them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "Platform/Ui/WindowPlacement.h"
#include "QvtMainUI/tests/ChildProcess.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::CChildProcess;

// When set, this variable names the screenshot file and marks the run as the helper.
constexpr char kHelperShot[] = "QVT_X11_CASCADE_SHOT";
// Makes the child run only the helper test below.
constexpr char kHelperTest[] = "--gtest_filter=X11CascadeHelper.ShowsTheMenusAndAToolWindow";

// The helper: the tray's menu at the screen's right edge with a unit's
// mount menu two levels down, opened from the keyboard; then a console
// window and a tool window placed over it. It prints each menu's left and
// right edge, and both windows' centres, then grabs the screen.
TEST(X11CascadeHelper, ShowsTheMenusAndAToolWindow)
{
    // In a normal run the variable is absent and the helper skips.
    const char* shot = std::getenv(kHelperShot);
    if (shot == nullptr)
        GTEST_SKIP() << "runs as the helper of the X11 test";
    // These are static because QApplication needs argc and argv to stay valid for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "QvtMainUI";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    QMenu tray;
    QMenu* drives = tray.addMenu(QStringLiteral("Ormadrive(&H)"));
    tray.addAction(QStringLiteral("卸载所有镜像文件(&U)"));
    tray.addAction(QStringLiteral("改变设备数目(&N)..."));
    QMenu* unit = drives->addMenu(QStringLiteral("K:"));
    unit->addAction(QStringLiteral("盘.QVT"));
    Ui::CascadeSubmenus(&tray);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The menu is placed so its right edge touches the screen's right edge and it sits 120 px
    // above the bottom. A submenu then has no room to its right.
    tray.popup(QPoint(screen.right() - tray.sizeHint().width(), screen.bottom() - 120));
    QTest::qWait(400);
    // Selecting a submenu's action and pressing Right opens it the way a keyboard user would.
    tray.setActiveAction(drives->menuAction());
    QTest::keyClick(&tray, Qt::Key_Right);
    QTest::qWait(400);
    drives->setActiveAction(unit->menuAction());
    QTest::keyClick(drives, Qt::Key_Right);
    QTest::qWait(600);
    // Prints "cascade menus L R L R L R" for the tray, drives and unit menus. The parent parses
    // the six numbers after the prefix.
    std::cout << "cascade menus";
    for (const QMenu* menu : {&tray, drives, unit})
        std::cout << " " << menu->geometry().left() << " " << menu->geometry().right();
    std::cout << std::endl;
    // Window 0 grabs the whole root window.
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(shot));
    tray.close();

    QMainWindow console;
    console.setWindowTitle(QStringLiteral("Ormavel"));
    console.setGeometry(screen.left() + 60, screen.top() + 50, 500, 400);
    console.show();
    QTest::qWait(500);
    QWidget tool;
    tool.setWindowTitle(QStringLiteral("Ormavel 帮助"));
    tool.resize(300, 200);
    // The parent expects the tool's centre to lie within 30 px (Manhattan distance) of the
    // console's centre.
    Ui::CenterOverMainWindow(tool);
    tool.show();
    QTest::qWait(800);
    const QPoint consoleCentre = console.geometry().center();
    const QPoint toolCentre = tool.geometry().center();
    std::cout << "cascade windows " << consoleCentre.x() << " " << consoleCentre.y() << " " << toolCentre.x() << " "
              << toolCentre.y() << std::endl;
}

// Polls `done` every 100 ms and returns false once `seconds` have passed without it becoming true.
bool WaitFor(const std::function<bool()>& done, int seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST(CascadeX11, SubmenusCascadeAwayFromTheTrayAndToolWindowsOpenOverTheConsole)
{
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xprop"})
        ASSERT_EQ(::access(tool, X_OK), 0) << tool << " is missing: scripts/install-deps installs it";
    CChildProcess server;
    // With -displayfd 1, Xvfb writes its display number to its stdout, which is the pipe to this
    // process. Expect("") therefore takes the first line, whatever it is.
    ASSERT_TRUE(server.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x600x24", "-nolisten", "tcp"}));
    const std::optional<std::string> number = server.Expect("", 20000);
    ASSERT_TRUE(number.has_value()) << "Xvfb told no display";
    const std::string display = "DISPLAY=:" + *number;
    CChildProcess windowManager;
    ASSERT_TRUE(windowManager.Start({"/usr/bin/openbox"}, {display}));
    // The root window's _NET_SUPPORTING_WM_CHECK property appears once an EWMH window manager
    // runs, and xprop then prints a window id.
    ASSERT_TRUE(WaitFor([&] {
        return test::RunCommand(display + " xprop -root _NET_SUPPORTING_WM_CHECK").output.find("window id") !=
               std::string::npos;
    })) << "openbox manages the screen";

    std::filesystem::create_directories(QVT_SCREENSHOT_DIR);
    CChildProcess helper;
    // /proc/self/exe runs this same test binary again as the helper, on the new display.
    ASSERT_TRUE(helper.Start({"/proc/self/exe", kHelperTest},
                             {std::string(kHelperShot) + "=" + QVT_SCREENSHOT_DIR + "/x11-tray-cascade.png",
                              "QT_QPA_PLATFORM=xcb", display, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"}));
    const std::optional<std::string> menus = helper.Expect("cascade menus ");
    ASSERT_TRUE(menus.has_value());
    int trayLeft = 0, trayRight = 0, drivesLeft = 0, drivesRight = 0, unitLeft = 0, unitRight = 0;
    std::istringstream(*menus) >> trayLeft >> trayRight >> drivesLeft >> drivesRight >> unitLeft >> unitRight;
    // The +2 allows an overlap of a pixel. With the tray's left edge at 900, the drives menu's
    // right edge must be at most 901.
    EXPECT_LT(drivesRight, trayLeft + 2) << "the second menu opens left of the tray's";
    EXPECT_LT(unitRight, drivesLeft + 2) << "the third menu goes on to the left, not over the tray's menu at "
                                         << unitLeft << ".." << unitRight;

    const std::optional<std::string> windows = helper.Expect("cascade windows ");
    ASSERT_TRUE(windows.has_value());
    int consoleX = 0, consoleY = 0, toolX = 0, toolY = 0;
    std::istringstream(*windows) >> consoleX >> consoleY >> toolX >> toolY;
    // A Manhattan distance of 30: for example 20 px across plus 10 px down still passes.
    EXPECT_LE(std::abs(toolX - consoleX) + std::abs(toolY - consoleY), 30)
        << "the tool window at " << toolX << "," << toolY << ", the console at " << consoleX << "," << consoleY;
    // The helper must exit 0. A return of -1 from the server or the window manager would mean it
    // had to be killed after the timeout.
    EXPECT_EQ(helper.Wait(), 0);
    windowManager.Signal(SIGTERM);
    server.Signal(SIGTERM);
    EXPECT_NE(windowManager.Wait(), -1);
    EXPECT_NE(server.Wait(), -1);
}

} // namespace
} // namespace Qvt
