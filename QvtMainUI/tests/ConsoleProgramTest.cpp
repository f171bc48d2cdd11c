// The console program itself: against a driver host it publishes its window
// in the shared block (read by Python from the mapping's file), answers a
// ping from qvtmsg, and on SIGTERM ends cleanly and clears the block's field.
// Without a host the real core fails the driver interface: message 1, and
// the program ends without a form.
#include <gtest/gtest.h>

#include <QMessageBox>

#include <signal.h>

#include <chrono>
#include <thread>

#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Update/AutoUpdateSettings.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "QvtMainUI/ConsoleApplication.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/tests/ChildProcess.h"
#include "QvtMainUI/tests/ConsoleHelper.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

// The console's window in the shared block.
std::string PublishedByPython()
{
    return test::SharedBlockFieldByPython(12);
}

TEST(ConsoleProgram, RunsAgainstADriverHostAndEndsOnSigterm)
{
    Nt::test::CHostProcess host;
    ASSERT_TRUE(host.Start(QVT_HOST));
    // The test keeps the block open, so that it outlives the console.
    CConsoleCore core;
    SharedMemory* block = nullptr;
    Win32::HANDLE mutex = nullptr;
    ASSERT_TRUE(core.QvtOpenSharedMemory(&block, &mutex).IsntError());
    ASSERT_EQ(PublishedByPython(), "0");

    // The program's automatic version check finds nothing due.
    WriteAutoUpdateInterval(0);

    test::CChildProcess console;
    ASSERT_TRUE(console.Start({QVT_MAINUI}, {"QT_QPA_PLATFORM=offscreen"}));
    std::string window = "0";
    for (int i = 0; i < 300 && window == "0"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        window = PublishedByPython();
    }
    ASSERT_NE(window, "0") << "the console published its window";

    const test::CommandResult ping =
        test::RunCommand(std::string(QVT_MSG_COMMAND) + " send " + window + " 0x8100 0 0 5000");
    EXPECT_EQ(ping.output, "answer 1\n");

    console.Signal(SIGTERM);
    EXPECT_EQ(console.Wait(), 0);
    EXPECT_EQ(PublishedByPython(), "0");
    core.QvtCloseSharedMemory(block, mutex);
    EXPECT_EQ(host.Stop(), 0);
}

TEST(ConsoleProgram, WithoutADriverHostMessageOneEndsTheStart)
{
    QApplication& application = Ui::test::TestApplication();
    Ui::test::CDialogDriver driver;
    driver.Expect("MessageBox", [](QWidget& box) {
        EXPECT_EQ(static_cast<QMessageBox&>(box).text(), QString::fromUtf8(kDriverFailedText));
        EXPECT_EQ(box.windowTitle(), QString::fromUtf8(kDriverFailedCaption));
        Ui::test::CDialogDriver::Click(box, "btnOK");
    });
    CConsoleCore core;
    EXPECT_EQ(RunConsole(core, application), 0);
    EXPECT_EQ(driver.Pending(), 0u);
}

} // namespace
} // namespace Qvt
