// Messages between real processes: the test program and scripted peers
// (MessagePeer), each with windows of its own.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Messages/MessageTables.h"
#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Messages/tests/MessageTestSupport.h"
#include "Platform/Messages/tests/PeerProcess.h"
#include "TestSupport/LocalUsers.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Messages {
namespace {

using namespace Win32;
using test::CPeerProcess;
using test::CRecorder;
using test::Got;
using test::HandleText;
using Clock = std::chrono::steady_clock;

// A peer's "sent" line: ok, answer, error, milliseconds.
struct Sent {
    int ok = -1;
    long long answer = 0;
    DWORD error = 0;
    long ms = 0;
};

Sent ParseSent(const std::string& text)
{
    Sent sent;
    std::istringstream(text) >> sent.ok >> sent.answer >> sent.error >> sent.ms;
    return sent;
}

long ElapsedMs(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(ProcessMessages, SendReplyAndPostReachAnotherProgram)
{
    CPeerProcess peer;
    const uint32_t window = peer.MakeWindow("hidden answer 42");
    ASSERT_GE(window, 0x10000u);
    const HWND target = ULongToHwnd(window);

    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutA(target, 0x400, 5, -3, SMTO_NORMAL, 5000, &answer));
    EXPECT_EQ(answer, 42u);
    EXPECT_EQ(SendMessageA(target, 0x401, 0xFFFFFFFF, 0x7FFFFFFF), 42);
    ASSERT_TRUE(PostMessageA(target, 0x402, 1, 2));
    EXPECT_TRUE(IsWindow(target));

    EXPECT_EQ(peer.Got(3), (std::vector<std::string>{Got(window, 0x400, 5, -3), Got(window, 0x401, 0xFFFFFFFF, 0x7FFFFFFF),
                                                     Got(window, 0x402, 1, 2)}));
    // Only the owning program destroys its window.
    EXPECT_FALSE(DestroyWindow(target));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(ProcessMessages, ATimedOutSendFailsAndItsLateAnswerIsDropped)
{
    CPeerProcess peer;
    const HWND slow = ULongToHwnd(peer.MakeWindow("hidden count sleep 600"));

    const Clock::time_point start = Clock::now();
    DWORD_PTR answer = 99;
    SetLastError(0);
    EXPECT_FALSE(SendMessageTimeoutA(slow, 0x400, 0, 0, SMTO_NORMAL, 100, &answer));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(answer, 0u);
    EXPECT_LT(ElapsedMs(start), 500);

    // The window's first answer (1) comes after the time-out and must not be
    // taken for the second's (2).
    ASSERT_TRUE(SendMessageTimeoutA(slow, 0x400, 0, 0, SMTO_NORMAL, 5000, &answer));
    EXPECT_EQ(answer, 2u);
}

TEST(ProcessMessages, TwoProgramsBroadcastingToEachOtherAtOnceBothFinish)
{
    CPeerProcess first;
    CPeerProcess second;
    first.MakeWindow("top sleep 300");
    second.MakeWindow("top sleep 300");
    // Each waits for the other's window while the other waits for its own;
    // without serving sends meanwhile both would sit out the time-out.
    first.Command("broadcast 1024 0 0 5000");
    second.Command("broadcast 1024 0 0 5000");
    for (CPeerProcess* peer : {&first, &second}) {
        int answers = 0;
        long ms = 0;
        std::istringstream(peer->Expect("broadcast", 10000)) >> answers >> ms;
        EXPECT_EQ(answers, 2);
        EXPECT_LT(ms, 2500);
    }
}

// A sender waiting for its answer serves sends to its own windows, so two
// programs may send to each other; posts wait for the pump.
TEST(ProcessMessages, AReceiverMaySendBackToItsWaitingSender)
{
    CRecorder recorder;
    const HWND mine = CreateMessageWindow(WindowKind::Hidden, recorder.Procedure(7));
    CPeerProcess peer;
    const HWND theirs = ULongToHwnd(peer.MakeWindow("hidden forward " + HandleText(HandleToULong(mine)) + " 1025"));

    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutA(theirs, 0x400, 0, 0, SMTO_NORMAL, 5000, &answer));
    EXPECT_EQ(answer, 8u);
    std::vector<test::CReceived> received = recorder.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, 0x401u);

    // The peer posted 0x402 before it sent: the wait handled the send only,
    // and the post is still there for the pump.
    pollfd wake{MessageWakeFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&wake, 1, 0), 1);
    EXPECT_EQ(PumpMessages(0), 1u);
    received = recorder.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].message, 0x402u);
    DestroyWindow(mine);
}

TEST(ProcessMessages, ABroadcastReachesEveryTopLevelWindowButNoMessageOnlyOne)
{
    CRecorder mine;
    CRecorder onOtherThread;
    const HWND top = CreateMessageWindow(WindowKind::TopLevel, mine.Procedure());
    const HWND messageOnly = CreateMessageWindow(WindowKind::MessageOnly, mine.Procedure());
    test::CWindowThread other(onOtherThread.Procedure(), WindowKind::TopLevel);
    CPeerProcess peer;
    const uint32_t hidden = peer.MakeWindow("hidden");
    const uint32_t peerMessageOnly = peer.MakeWindow("message");

    const UINT message = RegisterWindowMessageA("__E49B96F7B09EC89CF4A70B78504204527F5DEFF7__");
    ASSERT_TRUE(SendMessageTimeoutA(HWND_BROADCAST, message, 0x10000, 0, SMTO_NORMAL, 5000, nullptr));
    ASSERT_TRUE(PostMessageA(HWND_BROADCAST, message, 0x10003, 0));
    PumpMessages(0);

    const std::vector<test::CReceived> received = mine.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].window, top);
    EXPECT_EQ(received[0].wParam, 0x10000u);
    EXPECT_EQ(received[1].window, top);
    EXPECT_EQ(received[1].wParam, 0x10003u);
    EXPECT_EQ(onOtherThread.WaitFor(2).size(), 2u);
    EXPECT_EQ(peer.Got(2), (std::vector<std::string>{Got(hidden, message, 0x10000, 0), Got(hidden, message, 0x10003, 0)}));
    EXPECT_EQ(peer.Settle().size(), 2u);

    // The message-only windows were passed over, not unreachable.
    EXPECT_EQ(SendMessageA(ULongToHwnd(peerMessageOnly), message, 1, 0), 1);
    EXPECT_EQ(SendMessageA(messageOnly, message, 1, 0), 1);
    DestroyWindow(top);
    DestroyWindow(messageOnly);
}

TEST(ProcessMessages, AKilledReceiversWindowIsGoneAndItsEntryRemoved)
{
    CPeerProcess peer;
    const uint32_t window = peer.MakeWindow("top");
    const std::string entry = Qvt::test::StateRootPath() + "/run/msg/win/" + FormatHandleName(window);
    ASSERT_TRUE(std::filesystem::exists(entry));
    peer.Kill();

    SetLastError(0);
    EXPECT_FALSE(SendMessageTimeoutA(ULongToHwnd(window), 0x400, 0, 0, SMTO_NORMAL, 5000, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(IsWindow(ULongToHwnd(window)));
    // A broadcast passes over what a killed program left.
    CPeerProcess another;
    const uint32_t left = another.MakeWindow("top");
    another.Kill();
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(SendMessageTimeoutA(HWND_BROADCAST, 0x400, 0, 0, SMTO_NORMAL, 5000, nullptr));
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_FALSE(std::filesystem::exists(Qvt::test::StateRootPath() + "/run/msg/win/" + FormatHandleName(left)));
}

TEST(ProcessMessages, ProgramsRegisteringOneNameInAnyCaseGetOneId)
{
    CPeerProcess a;
    CPeerProcess b;
    CPeerProcess c;
    a.Command("register abc");
    b.Command("register ABC");
    c.Command("register aBc");
    std::vector<UINT> ids;
    for (CPeerProcess* peer : {&a, &b, &c}) {
        UINT id = 0;
        std::istringstream(peer->Expect("id")) >> id;
        ids.push_back(id);
    }
    EXPECT_GE(ids[0], 0xC000u);
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_EQ(ids[2], ids[0]);
    EXPECT_EQ(RegisterWindowMessageA("Abc"), ids[0]);
    EXPECT_NE(RegisterWindowMessageA("abd"), ids[0]);
}

// Only root and the window's own user may send to it: a user cannot make
// the service release every unit or forge a helper's completion.
TEST(ProcessMessages, AnotherUsersSendIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a sender as another user";
    ASSERT_EQ(::chmod(Qvt::test::StateRootPath().c_str(), 0755), 0);
    CRecorder recorder;
    const HWND mine = CreateMessageWindow(WindowKind::TopLevel, recorder.Procedure());
    CPeerProcess stranger(static_cast<int>(Qvt::test::Nobody().uid));

    stranger.Command("send " + HandleText(HandleToULong(mine)) + " 1024 0 0 5000");
    const Sent sent = ParseSent(stranger.Expect("sent"));
    EXPECT_EQ(sent.ok, 0);
    EXPECT_EQ(sent.error, ERROR_ACCESS_DENIED);
    stranger.Command("post " + HandleText(HandleToULong(mine)) + " 1024 0 0");
    EXPECT_EQ(stranger.Expect("posted"), "0 5");
    stranger.Command("foreground " + HandleText(HandleToULong(mine)));
    EXPECT_EQ(stranger.Expect("foreground"), "0 5");
    // A stranger's broadcast passes over root's windows without waiting.
    stranger.Command("broadcast 1024 0 0 5000");
    int answers = -1;
    std::istringstream(stranger.Expect("broadcast")) >> answers;
    EXPECT_EQ(answers, 0);
    PumpMessages(0);
    EXPECT_TRUE(recorder.Received().empty());

    // Root reaches the stranger's windows.
    const uint32_t theirs = stranger.MakeWindow("hidden answer 3");
    EXPECT_EQ(SendMessageA(ULongToHwnd(theirs), 0x400, 0, 0), 3);
    DestroyWindow(mine);
}

TEST(ProcessMessages, SetForegroundWindowReachesTheOwningThread)
{
    int raised = 0;
    const HWND mine = CreateMessageWindow(
        WindowKind::TopLevel, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, [&] { ++raised; });
    EXPECT_TRUE(SetForegroundWindow(mine));
    EXPECT_EQ(raised, 1);
    CPeerProcess peer;
    peer.Command("foreground " + HandleText(HandleToULong(mine)));
    EXPECT_EQ(peer.Expect("foreground"), "1 0");
    // Queued before the peer heard back; the wait for its line may have
    // handled it already.
    PumpMessages(0);
    EXPECT_EQ(raised, 2);
    DestroyWindow(mine);
}

TEST(ProcessMessages, AProcedureKnowsWhichProcessSentOrPostedItsMessage)
{
    std::vector<DWORD> senders;
    const HWND mine = CreateMessageWindow(WindowKind::Hidden, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
        senders.push_back(GetMessageSenderProcessId());
        return 0;
    });
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetMessageSenderProcessId(), 0u) << "outside a procedure";

    CPeerProcess peer;
    peer.Command("send " + HandleText(HandleToULong(mine)) + " 1024 0 0 5000");
    EXPECT_EQ(ParseSent(peer.Expect("sent")).ok, 1);
    peer.Command("post " + HandleText(HandleToULong(mine)) + " 1025 0 0");
    EXPECT_EQ(peer.Expect("posted").substr(0, 1), "1");
    while (senders.size() < 2 && PumpMessages(5000) > 0) {
    }
    // From another thread of this process, and from this very thread.
    std::thread other([&] { SendMessageA(mine, 1026, 0, 0); });
    while (senders.size() < 3 && PumpMessages(5000) > 0) {
    }
    other.join();
    SendMessageA(mine, 1027, 0, 0);

    const DWORD self = static_cast<DWORD>(::getpid());
    EXPECT_EQ(senders, (std::vector<DWORD>{static_cast<DWORD>(peer.Pid()), static_cast<DWORD>(peer.Pid()), self, self}));
    EXPECT_EQ(GetMessageSenderProcessId(), 0u);
    DestroyWindow(mine);
}

} // namespace
} // namespace Qvt::Messages
