/*
 * Runs this test program again as a console for the process tests, and gives those tests the means
 * to start, drive and inspect it. In the child, RunsAConsole builds a console on the test core and
 * runs it with a CConsoleWatch attached. The watch polls the top-level windows, hooks the main
 * form's window procedure once the form appears, and reports through Say. Its CHelperInput hands
 * each line read from standard input to Run on the user-interface thread. In the parent,
 * StartHelperConsole launches the same binary filtered to that one test, and the other helpers
 * close the console, search its output, set the single-instance option or read a shared-block
 * field.
 */
#include "QvtMainUI/tests/ConsoleHelper.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "Platform/Messages/WindowApi.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtMainUI/ConsoleApplication.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/tests/ConsoleHelperIo.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Win32;
using test::Say;

// The parent sets this variable; without it RunsAConsole skips, so an ordinary run of the test
// program starts no console.
constexpr char kHelperRoot[] = "QVT_CONSOLE_HELPER_ROOT";
// Limits the relaunched program to the console test, so it does not run the rest of the suite.
constexpr char kHelperTest[] = "--gtest_filter=ConsoleHelper.RunsAConsole";

// What a helper console reports and takes (ConsoleHelper.h).
class CConsoleWatch {
public:
    // Polling starts with construction, every 20 ms, so each report follows its change by about
    // one tick.
    CConsoleWatch()
    {
        QObject::connect(&mTimer, &QTimer::timeout, [this] { Look(); });
        mTimer.start(20);
    }

private:
    // Hooks only the first form it finds, because mForm stays set after Watch. The skin ids are
    // sorted as strings, which makes the report independent of window order; ids 9 and 10 give
    // "skins 10 9". A report goes out only when the list differs from the last tick. mChecked
    // starts at 0, so an entry tagged 0 is never reported as checked.
    void Look()
    {
        QStringList skins;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* form = dynamic_cast<TfrmMainUI*>(window); form != nullptr && mForm == nullptr)
                Watch(form);
            if (window->objectName() == QStringLiteral("frmSkinEngine"))
                skins << QString::number(window->property("qvtSkinId").toInt());
        }
        skins.sort();
        if (skins != mSkins) {
            mSkins = skins;
            Say("skins " + skins.join(' ').toStdString());
        }
        if (mForm == nullptr)
            return;
        for (const QAction* entry : mForm->Controls().skinEntries) {
            if (entry->isChecked() && entry->data().toInt() != mChecked) {
                mChecked = entry->data().toInt();
                Say("checked " + std::to_string(mChecked));
            }
        }
    }

    // Keeps the old window procedure and calls it for every message, so the form still handles
    // what it gets; the hook only reports. The registered message's id is looked up once and
    // captured. "ready" carries the handle in decimal, the form the log-off test compares with the
    // shared block's field.
    void Watch(TfrmMainUI* form)
    {
        mForm = form;
        Messages::CFormWindow& window = form->FormWindow();
        Messages::WindowProcedure original = window.WindowProc();
        const UINT registered = RegisterWindowMessageA(kQvtRegisteredMessageName);
        window.SetWindowProc([original, registered](HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
            if (message == WM_QVT_RESTORE)
                Say("restore");
            if (message == registered)
                Say("notice " + std::to_string(wParam) + " " + std::to_string(lParam));
            return original(handle, message, wParam, lParam);
        });
        Say("ready " + std::to_string(HandleToULong(form->Handle())));
    }

    // "close" and "skin" are ignored until the form exists, and unknown lines are ignored. The
    // text after "hold " or "skin " must be a number, since std::stoi throws otherwise. "hold"
    // blocks the user-interface thread, so the form answers no messages while it sleeps.
    void Run(const std::string& command)
    {
        if (command.rfind("hold ", 0) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(command.substr(5))));
        else if (command == "close" && mForm != nullptr)
            mForm->actWindowCloseExecute();
        else if (command.rfind("skin ", 0) == 0 && mForm != nullptr)
            for (QAction* entry : mForm->Controls().skinEntries)
                if (entry->data().toInt() == std::stoi(command.substr(5)))
                    entry->trigger();
    }

    QTimer mTimer;
    test::CHelperInput mInput{[this](const std::string& command) { Run(command); }};
    TfrmMainUI* mForm = nullptr;
    QStringList mSkins;
    int mChecked = 0;
};

} // namespace

// The console that the process tests start: this program again, on the
// state root they name.
TEST(ConsoleHelper, RunsAConsole)
{
    const char* root = std::getenv(kHelperRoot);
    if (root == nullptr)
        GTEST_SKIP() << "runs as a console of the process tests";
    ::setenv("QVT_ROOT", root, 1);
    // The console's state root has to be set in QVT_ROOT before the application and the core are
    // built.
    QApplication& application = Ui::test::TestApplication();
    test::CTestConsoleCore core;
    CConsoleWatch watch;
    // CloseHelperConsole looks for this line as "console exit 0".
    Say("exit " + std::to_string(RunConsole(core, application)));
}

namespace test {

// /proc/self/exe is this very test binary. The offscreen platform lets the child run without a
// display. The process comes back even when it failed to start; the EXPECT only records that
// failure.
std::unique_ptr<CChildProcess> StartHelperConsole()
{
    auto console = std::make_unique<CChildProcess>();
    EXPECT_TRUE(console->Start({"/proc/self/exe", kHelperTest},
                               {std::string(kHelperRoot) + "=" + StateRootPath(), "QT_QPA_PLATFORM=offscreen"}));
    return console;
}

void SetSingleInstance(DWORD on)
{
    HKEY options = nullptr;
    // ASSERT_EQ in this void function returns early when the key cannot be opened or created.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\Options", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &options, nullptr),
              0);
    // Stores the DWORD as its 4 bytes in REG_DWORD form.
    RegSetValueExA(options, "TrueIfSingleInstance", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4);
    RegCloseKey(options);
}

void CloseHelperConsole(CChildProcess& console)
{
    console.Send("close");
    EXPECT_EQ(console.Wait(), 0);
    // Checked after Wait, when the child has ended and its last line has been written to the pipe.
    EXPECT_TRUE(HasLine(console, "console exit 0"));
}

std::string SharedBlockFieldByPython(size_t offset)
{
    // Python reads the value from the mapping's file itself, not through the code under test. It
    // skips one page (the object file's header) and unpacks a little-endian u32; with 4096-byte
    // pages, offset 8 reads bytes 4104 to 4107.
    const std::string mapping = StateRootPath() + "/run/objects/global/" + kQvtSharedMemoryName;
    const CommandResult read = RunCommand(std::string(QVT_PYTHON) +
                                          " -c \"import mmap, os, struct, sys; f = open(sys.argv[1], 'rb'); "
                                          "m = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ); "
                                          "print(struct.unpack_from('<I', m, os.sysconf('SC_PAGE_SIZE') + " +
                                          std::to_string(offset) + ")[0])\" " + mapping);
    EXPECT_EQ(read.exitCode, 0) << read.output;
    // Only the first line of the output is returned, without its newline.
    return read.output.substr(0, read.output.find('\n'));
}

bool HasLine(CChildProcess& console, const std::string& line)
{
    // Lines drains what has arrived, and the match is against whole lines only.
    const std::vector<std::string>& lines = console.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace test
} // namespace Qvt
