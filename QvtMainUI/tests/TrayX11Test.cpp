// The console on a real X server: Xvfb with openbox and trayer's
// notification area, the console (this program again) on Qt's xcb platform
// over a scripted driver. A close puts its icon into trayer's window and
// withdraws the window; a wake-up from another process maps it again. With
// trayer gone a close only iconifies the window, which stays in the window
// manager's client list. The X tools judge, and PNGs of the screen are kept
// in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "Platform/Ui/TrayIcon.h"
#include "QvtMainUI/ConsoleApplication.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/tests/ChildProcess.h"
#include "QvtMainUI/tests/ConsoleHelperIo.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::CChildProcess;
using test::Say;

constexpr char kHelperRoot[] = "QVT_X11_CONSOLE_ROOT";
constexpr char kHelperTest[] = "--gtest_filter=X11ConsoleHelper.RunsAConsole";

// The helper console's hands: it reports its window ("ready HWND XID"), and
// takes on its standard input "close" (a close request), "exit" ("退出(&X)"),
// "tray" (answers "tray AVAILABLE ICON-XID") and "grab PATH" (a PNG of the
// whole screen).
class CX11Watch {
public:
    CX11Watch()
    {
        QObject::connect(&mTimer, &QTimer::timeout, [this] { Look(); });
        mTimer.start(20);
    }

private:
    void Look()
    {
        if (mForm != nullptr)
            return;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* form = dynamic_cast<TfrmMainUI*>(window); form != nullptr && form->isVisible()) {
                mForm = form;
                Say("ready " + std::to_string(Win32::HandleToULong(form->Handle())) + " " +
                    std::to_string(form->winId()));
            }
        }
    }

    void Run(const std::string& command)
    {
        if (mForm == nullptr)
            return;
        if (command == "close") {
            mForm->close();
            Say("closed");
        } else if (command == "exit") {
            mForm->actWindowCloseExecute();
        } else if (command == "tray") {
            // Qt's own icon window, where Qt embeds it itself.
            WId icon = 0;
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == QStringLiteral("QSystemTrayIconSys") && window->isVisible())
                    icon = window->winId();
            Say("tray " + std::to_string(Ui::CTrayIcon::IsAvailable()) + " " + std::to_string(icon));
        } else if (command.rfind("grab ", 0) == 0) {
            const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(
                QString::fromStdString(command.substr(5)), "PNG");
            Say(saved ? "grabbed" : "not grabbed");
        }
    }

    QTimer mTimer;
    test::CHelperInput mInput{[this](const std::string& command) { Run(command); }};
    TfrmMainUI* mForm = nullptr;
};

TEST(X11ConsoleHelper, RunsAConsole)
{
    const char* root = std::getenv(kHelperRoot);
    if (root == nullptr)
        GTEST_SKIP() << "runs as the console of the X11 test";
    ::setenv("QVT_ROOT", root, 1);
    static int argc = 1;
    static char name[] = "QvtMainUI";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    test::CMachineCore core;
    core.driver.units = {test::DiskUnit(0, 'K', "Z:\\img\\Work.QVT"), test::CdUnit(1, 'M')};
    CX11Watch watch;
    Say("exit " + std::to_string(RunConsole(core, application)));
}

bool Installed(const char* path)
{
    return ::access(path, X_OK) == 0;
}

// Waits up to `seconds` for `done`, looking every 100 ms.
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

class CXDesktop {
public:
    // Xvfb on a display of its choosing, with openbox managing it.
    void Start()
    {
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/trayer", "/usr/bin/xwininfo",
                                 "/usr/bin/xprop"})
            ASSERT_TRUE(Installed(tool)) << tool << " is missing: scripts/install-deps installs it";
        ASSERT_TRUE(mServer.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x600x24", "-nolisten",
                                   "tcp"}));
        const std::optional<std::string> number = mServer.Expect("", 20000);
        ASSERT_TRUE(number.has_value()) << "Xvfb told no display";
        mDisplay = ":" + *number;
        ASSERT_TRUE(mWindowManager.Start({"/usr/bin/openbox"}, {Display()}));
        ASSERT_TRUE(WaitFor([&] { return Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                                         std::string::npos; }))
            << "openbox manages the screen";
    }

    void StartTray()
    {
        mTray = std::make_unique<CChildProcess>();
        ASSERT_TRUE(mTray->Start({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                  "--width", "96", "--height", "28", "--transparent", "false", "--tint", "0x3060a0"},
                                 {Display()}));
        ASSERT_TRUE(WaitFor([&] { return Run("xwininfo -root -tree").find("trayer") != std::string::npos; }));
    }

    void StopTray()
    {
        mTray->Signal(SIGTERM);
        EXPECT_NE(mTray->Wait(), -1);
        mTray.reset();
    }

    std::string Display() const { return "DISPLAY=" + mDisplay; }

    // What an X tool printed on this display.
    std::string Run(const std::string& command) const
    {
        return test::RunCommand(Display() + " " + command).output;
    }

    // The window's property, as xprop prints it.
    std::string Property(uint64_t window, const char* name) const
    {
        return Run("xprop -id " + std::to_string(window) + " " + name);
    }

    // Whether `window` lies inside a window of trayer's.
    bool InsideTray(uint64_t window) const
    {
        for (std::string id = std::to_string(window);;) {
            const std::string tree = Run("xwininfo -tree -id " + id);
            const size_t root = tree.find("Root window id: ");
            const size_t parent = tree.find("Parent window id: ");
            if (root == std::string::npos || parent == std::string::npos)
                return false;
            const std::string rootId = tree.substr(root + 16, tree.find(' ', root + 16) - root - 16);
            id = tree.substr(parent + 18, tree.find(' ', parent + 18) - parent - 18);
            if (id == rootId)
                return false;
            if (Run("xprop -id " + id + " WM_CLASS").find("trayer") != std::string::npos)
                return true;
        }
    }

    bool Viewable(uint64_t window) const
    {
        return Run("xwininfo -id " + std::to_string(window)).find("IsViewable") != std::string::npos;
    }

private:
    CChildProcess mServer;
    CChildProcess mWindowManager;
    std::unique_ptr<CChildProcess> mTray;
    std::string mDisplay;
};

// A window id as xprop prints it in lists.
std::string Hex(uint64_t window)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(window));
    return text;
}

TEST(TrayX11, TheWindowHidesInTheTrayAndWithoutOneStaysIconic)
{
    CXDesktop desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.Start());
    ASSERT_NO_FATAL_FAILURE(desktop.StartTray());
    const std::string shots = QVT_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);

    CChildProcess console;
    ASSERT_TRUE(console.Start({"/proc/self/exe", kHelperTest},
                              {std::string(kHelperRoot) + "=" + test::StateRootPath(), "QT_QPA_PLATFORM=xcb",
                               desktop.Display(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"}));
    const std::optional<std::string> ready = console.Expect("console ready ");
    ASSERT_TRUE(ready.has_value());
    std::istringstream ids(*ready);
    uint32_t handle = 0;
    uint64_t window = 0;
    ids >> handle >> window;
    ASSERT_TRUE(WaitFor([&] { return desktop.Viewable(window); }));
    const auto tray = [&] {
        console.Send("tray");
        return console.Expect("console tray ").value_or("");
    };
    ASSERT_TRUE(WaitFor([&] { return tray().rfind("1 ", 0) == 0; })) << "Qt sees trayer's notification area";

    // A close: the icon goes into trayer's window, the window is withdrawn.
    console.Send("close");
    ASSERT_TRUE(console.Expect("console closed"));
    uint64_t icon = 0;
    EXPECT_TRUE(WaitFor([&] {
        std::istringstream answer(tray());
        int available = 0;
        answer >> available >> icon;
        return icon != 0 && desktop.InsideTray(icon);
    })) << desktop.Run("xwininfo -root -tree");
    EXPECT_TRUE(WaitFor([&] { return !desktop.Viewable(window); }));
    const std::string state = desktop.Property(window, "WM_STATE");
    EXPECT_TRUE(state.find("Withdrawn") != std::string::npos || state.find("not found") != std::string::npos)
        << state;
    console.Send("grab " + shots + "/x11-tray.png");
    EXPECT_TRUE(console.Expect("console grabbed"));

    // A second start's wake-up maps it again.
    const test::CommandResult restore =
        test::RunCommand(std::string(QVT_MSG_COMMAND) + " send " + std::to_string(handle) + " 0x8200 0 0 5000");
    EXPECT_EQ(restore.output, "answer 0\n");
    EXPECT_TRUE(WaitFor([&] { return desktop.Viewable(window); }));
    console.Send("grab " + shots + "/x11-restored.png");
    EXPECT_TRUE(console.Expect("console grabbed"));

    // Without a notification area a close iconifies the window, which the
    // window manager still lists.
    desktop.StopTray();
    ASSERT_TRUE(WaitFor([&] { return tray().rfind("0 ", 0) == 0; })) << "Qt sees the notification area gone";
    console.Send("close");
    ASSERT_TRUE(console.Expect("console closed"));
    EXPECT_TRUE(WaitFor([&] { return desktop.Property(window, "WM_STATE").find("Iconic") != std::string::npos; }))
        << desktop.Property(window, "WM_STATE");
    const std::string clients = desktop.Run("xprop -root _NET_CLIENT_LIST") + ",";
    EXPECT_TRUE(clients.find(Hex(window) + ",") != std::string::npos ||
                clients.find(Hex(window) + "\n") != std::string::npos)
        << clients;
    EXPECT_EQ(tray(), "0 0") << "no icon";

    console.Send("exit");
    EXPECT_EQ(console.Wait(), 0);
    EXPECT_TRUE(std::find(console.Lines().begin(), console.Lines().end(), "console exit 0") != console.Lines().end());
}

} // namespace
} // namespace Qvt
