// Consoles as processes of their own (this test program run again as a
// console on the test's core), with real named objects and window messages:
// the single-instance rule with and without the option, a first console that
// does not answer or was killed, a log-off that ends a console, and a skin
// change that reaches both skin forms of every console.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Platform/Messages/WindowApi.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtMainUI/ConsoleApplication.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/tests/ChildProcess.h"
#include "QvtMainUI/tests/ConsoleHelper.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Win32;
using test::CChildProcess;

// Thin static wrappers, so the tests read the same whichever helper does the work.
struct ConsoleProcesses : ::testing::Test {
    static std::unique_ptr<CChildProcess> StartConsole() { return test::StartHelperConsole(); }
    static void SetSingleInstance(DWORD on) { test::SetSingleInstance(on); }
    static void Close(CChildProcess& console) { test::CloseHelperConsole(console); }
    static bool Contains(CChildProcess& console, const std::string& line) { return test::HasLine(console, line); }
};

using Clock = std::chrono::steady_clock;

TEST_F(ConsoleProcesses, ASecondStartWakesTheFirstAndEnds)
{
    auto first = StartConsole();
    // Expect waits up to 30 s by default, and the second console is started only once the first
    // has its form.
    ASSERT_TRUE(first->Expect("console ready "));

    const auto started = Clock::now();
    auto second = StartConsole();
    EXPECT_EQ(second->Wait(), 0);
    // The second must take at least one second between its start and its end.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1000)) << "it pauses before the front";
    EXPECT_TRUE(Contains(*second, "console exit 0"));
    // No line of the second may start with "console ready", which shows it never made a form.
    for (const std::string& line : second->Lines())
        EXPECT_NE(line.rfind("console ready", 0), 0u) << "the second made no form";

    ASSERT_TRUE(first->Expect("console restore"));
    Close(*first);
    const std::vector<std::string> lines = first->Lines();
    // Exactly one restore, so a doubled wake-up would be caught.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "console restore"), 1);
}

TEST_F(ConsoleProcesses, WithTheOptionOffBothRunAndTheMutexIsUntouched)
{
    SetSingleInstance(0);
    auto first = StartConsole();
    auto second = StartConsole();
    ASSERT_TRUE(first->Expect("console ready "));
    ASSERT_TRUE(second->Expect("console ready "));

    CConsoleCore core;
    HANDLE mutex = nullptr;
    ASSERT_TRUE(core.QvtCreateNamedMutex(CQvtObjectName(kQvtConsoleInstanceMutexName).Text(), &mutex).IsntError());
    // A zero time-out succeeds only if no process holds the instance mutex.
    EXPECT_TRUE(core.QvtWaitNamedMutex(mutex, 0).IsntError()) << "no console holds it";
    EXPECT_EQ(core.QvtReleaseNamedMutex(mutex), CErrorState());
    core.QvtCloseSyncHandle(mutex);

    Close(*first);
    Close(*second);
    EXPECT_FALSE(Contains(*first, "console restore"));
}

TEST_F(ConsoleProcesses, ASecondStartEndsWhenTheFirstDoesNotAnswer)
{
    auto first = StartConsole();
    ASSERT_TRUE(first->Expect("console ready "));
    // The first answers nothing for far longer than the second's wake-up
    // time-out and pause (6 s) plus its start on a busy machine.
    first->Send("hold 20000");
    // The pause lets the first read "hold" and start sleeping before the second starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto started = Clock::now();
    auto second = StartConsole();
    // 18000 ms is below the 20000 ms hold, so a clean end proves the second did not wait for the
    // first to answer.
    EXPECT_EQ(second->Wait(18000), 0) << "it gives up after the wake-up's time-out";
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(18000));
    // The first reads "close" only after waking, and the default 30 s Wait covers the rest of the
    // hold.
    Close(*first);
}

TEST_F(ConsoleProcesses, AKilledConsoleLeavesTheWayFree)
{
    auto first = StartConsole();
    ASSERT_TRUE(first->Expect("console ready "));
    first->Signal(SIGKILL);
    // A kill reports 128 plus the signal, as Wait defines.
    EXPECT_EQ(first->Wait(), 128 + SIGKILL);

    auto next = StartConsole();
    EXPECT_TRUE(next->Expect("console ready ")) << "the abandoned mutex is taken";
    Close(*next);
}

TEST_F(ConsoleProcesses, ALogOffEndsTheConsoleWhichClearsItsWindowInTheBlock)
{
    // The test keeps the block open, so that it outlives the console.
    CConsoleCore core;
    SharedMemory* block = nullptr;
    HANDLE mutex = nullptr;
    ASSERT_TRUE(core.QvtOpenSharedMemory(&block, &mutex).IsntError());
    // Reads the published window under the block's mutex. 0xFFFFFFFF stands for failed access, so
    // it cannot match 0 or the "ready" value.
    const auto published = [&] {
        CQvtShareMemoryHelper access(core, block, mutex);
        return access.IsntError() ? access.Block()->MainConsoleWindow : 0xFFFFFFFF;
    };
    auto console = StartConsole();
    const std::optional<std::string> window = console->Expect("console ready ");
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(std::to_string(published()), *window);

    const test::CommandResult logoff = test::RunCommand(std::string(QVT_MSG_COMMAND) + " logoff");
    EXPECT_EQ(logoff.exitCode, 0) << logoff.output;
    // The log-off, sent through the message tool, must end the console normally, with status 0.
    EXPECT_EQ(console->Wait(), 0);
    EXPECT_TRUE(Contains(*console, "console exit 0"));
    // The block stays open in this test, so the field can be read after the console has ended.
    EXPECT_EQ(published(), 0u) << "the form's destruction ran";
    core.QvtCloseSharedMemory(block, mutex);
}

TEST_F(ConsoleProcesses, ASkinChangeReachesBothSkinFormsOfEachConsole)
{
    SetSingleInstance(0);
    auto first = StartConsole();
    auto second = StartConsole();
    ASSERT_TRUE(first->Expect("console ready "));
    ASSERT_TRUE(second->Expect("console ready "));
    // Each console first reports two skin forms, both with the same id.
    EXPECT_TRUE(first->Expect("console skins 20000 20000"));
    EXPECT_TRUE(second->Expect("console skins 20000 20000"));

    // The message tool broadcasts the registered message by name with two numeric arguments. Both
    // skin forms of both consoles must then report the new id.
    const test::CommandResult sent = test::RunCommand(std::string(QVT_MSG_COMMAND) + " registered " +
                                                      kQvtRegisteredMessageName + " 0x10001 20003");
    EXPECT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_TRUE(first->Expect("console skins 20003 20003"));
    EXPECT_TRUE(second->Expect("console skins 20003 20003"));
    Close(*first);
    Close(*second);
}

} // namespace
} // namespace Qvt
