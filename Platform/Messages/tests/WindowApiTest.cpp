// The window calls within one process: windows of the calling thread, of
// another thread, the registered names and the shared tables on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Messages/MessageFrame.h"
#include "Platform/Messages/MessageSocket.h"
#include "Platform/Messages/MessageStore.h"
#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Messages/tests/MessageTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Messages {
namespace {

using namespace Win32;
using test::CRecorder;
using test::CWindowThread;

// The message folder under the test state root. Tests read and write its win/ entries, names/
// files and last-window counter directly.
std::string FolderPath()
{
    return Qvt::test::StateRootPath() + "/run/msg";
}

// A window of the calling thread for the test's length.
class CScopedWindow {
public:
    // The window belongs to the constructing thread. mWindow stays null if creation fails.
    CScopedWindow(WindowKind kind, WindowProcedure procedure) : mWindow(CreateMessageWindow(kind, procedure)) {}
    // Destroys only a window that was made. DestroyWindow succeeds only on the owning thread, so
    // the object must end on the thread that built it.
    ~CScopedWindow()
    {
        if (mWindow != nullptr)
            DestroyWindow(mWindow);
    }
    HWND Get() const { return mWindow; }

private:
    HWND mWindow;
};

// The recorder's procedure answers 42 to everything it receives, which is the value both send
// calls must return.
TEST(WindowApi, SendToAWindowOfTheCallingThreadCallsItsProcedure)
{
    CRecorder recorder;
    CScopedWindow window(WindowKind::Hidden, recorder.Procedure(42));
    ASSERT_NE(window.Get(), nullptr);
    // Created windows get handles of 0x10000 and above; the desktop's handle lies below that.
    EXPECT_GE(HandleToULong(window.Get()), 0x10000u);

    EXPECT_EQ(SendMessageA(window.Get(), 0x400, 1, 2), 42);
    DWORD_PTR answer = 0;
    // Even with a time-out of 0, a send to the calling thread's own window succeeds and carries
    // the answer.
    EXPECT_TRUE(SendMessageTimeoutA(window.Get(), 0x401, 3, -4, SMTO_NORMAL, 0, &answer));
    EXPECT_EQ(answer, 42u);
    // Within the thread the full pointer-sized values arrive.
    const WPARAM wide = WPARAM{1} << 40;
    SendMessageA(window.Get(), 0x402, wide, -(LPARAM{1} << 40));

    const std::vector<test::CReceived> received = recorder.Received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].message, 0x400u);
    EXPECT_EQ(received[1].lParam, -4);
    EXPECT_EQ(received[2].wParam, wide);
    EXPECT_EQ(received[2].lParam, -(LPARAM{1} << 40));
}

// Five posts are queued without running the procedure. Only PumpMessages delivers them, in the
// order they were posted.
TEST(WindowApi, PostsWaitForThePumpAndComeInOrder)
{
    CRecorder recorder;
    CScopedWindow window(WindowKind::Hidden, recorder.Procedure());
    for (UINT message = 0x400; message < 0x405; ++message)
        ASSERT_TRUE(PostMessageA(window.Get(), message, message, 0));
    EXPECT_TRUE(recorder.Received().empty());

    // The wake descriptor is readable while posts wait. Once the pump has emptied the queue it
    // reads as idle again (checked at the end).
    pollfd wake{MessageWakeFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&wake, 1, 0), 1);
    // A zero wait handles what is already queued and answers how many messages it handled: here 5,
    // then 0.
    EXPECT_EQ(PumpMessages(0), 5u);
    const std::vector<test::CReceived> received = recorder.Received();
    ASSERT_EQ(received.size(), 5u);
    for (size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(received[i].message, 0x400 + i);
    EXPECT_EQ(PumpMessages(0), 0u);
    EXPECT_EQ(::poll(&wake, 1, 0), 0);
}

// Post 10001 fails with ERROR_NOT_ENOUGH_QUOTA. After the pump drains all 10000, posting works
// again.
TEST(WindowApi, AQueueHoldsTenThousandPosts)
{
    CScopedWindow window(WindowKind::Hidden, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(PostMessageA(window.Get(), 0x400, 0, 0)) << i;
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(window.Get(), 0x400, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    EXPECT_EQ(PumpMessages(0), 10000u);
    EXPECT_TRUE(PostMessageA(window.Get(), 0x400, 0, 0));
}

TEST(WindowApi, AnotherThreadsQueueIsFullAfterTenThousandPosts)
{
    // The window thread is made with a last argument of false, and its queue is expected to refuse
    // post 10001 just as the own thread's does.
    CWindowThread idle([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, WindowKind::Hidden, false);
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(PostMessageA(idle.Window(), 0x400, 0, 0)) << i;
    EXPECT_FALSE(PostMessageA(idle.Window(), 0x400, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
}

TEST(WindowApi, HandlesThatNameNoWindowFail)
{
    CRecorder recorder;
    const HWND window = CreateMessageWindow(WindowKind::Hidden, recorder.Procedure());
    ASSERT_TRUE(DestroyWindow(window));
    // The cases are null, a destroyed window, a 32-bit value never handed out, and a value above
    // 32 bits. Each call must fail with ERROR_INVALID_WINDOW_HANDLE.
    for (const HWND dead : {static_cast<HWND>(nullptr), window, ULongToHwnd(0x7FFFFFFF),
                            reinterpret_cast<HWND>(uintptr_t{1} << 40)}) {
        SetLastError(0);
        EXPECT_EQ(SendMessageA(dead, 0x400, 0, 0), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_FALSE(SendMessageTimeoutA(dead, 0x400, 0, 0, SMTO_NORMAL, 100, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_FALSE(PostMessageA(dead, 0x400, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_FALSE(IsWindow(dead));
        EXPECT_FALSE(DestroyWindow(dead));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    }
    EXPECT_TRUE(recorder.Received().empty());
    // Destroying the window also removed its entry file under win/.
    EXPECT_FALSE(std::filesystem::exists(FolderPath() + "/win/" + FormatHandleName(HandleToULong(window))));
}

// Handles only grow: a new window after a destroy gets a higher handle than the old one.
TEST(WindowApi, HandlesAreNeverGivenTwice)
{
    const auto answerZero = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
    const HWND first = CreateMessageWindow(WindowKind::Hidden, answerZero);
    ASSERT_TRUE(DestroyWindow(first));
    const HWND second = CreateMessageWindow(WindowKind::Hidden, answerZero);
    EXPECT_GT(HandleToULong(second), HandleToULong(first));
    DestroyWindow(second);

    // After the last handle there are no more; a counter that does not read
    // goes on after the highest entry.
    std::ofstream(FolderPath() + "/last-window", std::ios::trunc) << "FFFFFFFF\n";
    SetLastError(0);
    EXPECT_EQ(CreateMessageWindow(WindowKind::Hidden, answerZero), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_USER_HANDLES);

    // A hand-written entry for 0x20000 owned by the test's user. With the counter unreadable, the
    // next handle is the highest entry plus one: 0x20000 + 1 = 0x20001.
    std::ofstream(FolderPath() + "/win/00020000") << "0000000000000001 " << ::geteuid() << " top\n";
    std::ofstream(FolderPath() + "/last-window", std::ios::trunc) << "garbage";
    const HWND third = CreateMessageWindow(WindowKind::Hidden, answerZero);
    EXPECT_EQ(HandleToULong(third), 0x20001u);
    DestroyWindow(third);
}

TEST(WindowApi, AHandleWrittenAheadOfTheCounterIsPassedOver)
{
    // MessageFolder must answer a path before the test writes into win/ below it.
    ASSERT_FALSE(MessageFolder().empty());
    // With the counter at its start the first candidate is 0x10000. Its entry file already exists,
    // so creation skips to 0x10001.
    std::ofstream(FolderPath() + "/win/00010000") << "garbage";
    const HWND window = CreateMessageWindow(WindowKind::Hidden, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    EXPECT_EQ(HandleToULong(window), 0x10001u);
    // The squatter's entry is not a window.
    EXPECT_FALSE(IsWindow(ULongToHwnd(0x10000)));
    DestroyWindow(window);
}

// The procedure destroys its own window mid-call. The send still returns the procedure's 5, and
// the window is gone afterwards.
TEST(WindowApi, AWindowCanBeDestroyedFromItsOwnProcedure)
{
    HWND self = nullptr;
    self = CreateMessageWindow(WindowKind::Hidden, [&](HWND window, UINT, WPARAM, LPARAM) -> LRESULT {
        EXPECT_TRUE(DestroyWindow(window));
        return 5;
    });
    EXPECT_EQ(SendMessageA(self, 0x400, 0, 0), 5);
    EXPECT_FALSE(IsWindow(self));
}

// A window of another thread cannot be destroyed: the call fails with ERROR_ACCESS_DENIED, and the
// window stays valid.
TEST(WindowApi, OnlyTheOwningThreadDestroysAWindow)
{
    CRecorder recorder;
    CWindowThread other(recorder.Procedure());
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(other.Window()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(IsWindow(other.Window()));
}

// Across threads the parameters travel as 32-bit values. Out-of-range values are refused before
// they reach the other thread.
TEST(WindowApi, AnotherThreadsWindowGets32BitParameters)
{
    CRecorder recorder;
    CWindowThread other(recorder.Procedure(-7));
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutA(other.Window(), 0x400, 0xFFFFFFFF, -1, SMTO_NORMAL, 5000, &answer));
    EXPECT_EQ(static_cast<LRESULT>(answer), -7);
    // An lParam of 0xFFFFFFFF arrives as -1, and the wParam of 0xFFFFFFFF at 561 arrives
    // unchanged.
    EXPECT_EQ(SendMessageA(other.Window(), 0x401, 0, 0xFFFFFFFF), -7);
    EXPECT_EQ(SendMessageA(other.Window(), 0x402, 0, ENDSESSION_LOGOFF), -7);

    const std::vector<test::CReceived> received = recorder.WaitFor(3);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].wParam, 0xFFFFFFFFu);
    EXPECT_EQ(received[0].lParam, -1);
    // lParam is signed: its 32 bits arrive sign-extended, as a 32-bit
    // program sees them; flags such as ENDSESSION_LOGOFF still test true.
    EXPECT_EQ(received[1].lParam, -1);
    EXPECT_NE(received[2].lParam & ENDSESSION_LOGOFF, 0);

    // Each pair holds a value needing more than 32 bits: wParam 2^32, lParam 2^32, or an lParam
    // one below INT32_MIN. Send and post must both fail with ERROR_INVALID_PARAMETER.
    for (const auto& [wParam, lParam] : {std::pair<WPARAM, LPARAM>{WPARAM{1} << 32, 0},
                                         {0, LPARAM{1} << 32},
                                         {0, static_cast<LPARAM>(INT32_MIN) - 1}}) {
        SetLastError(0);
        EXPECT_FALSE(SendMessageTimeoutA(other.Window(), 0x403, wParam, lParam, SMTO_NORMAL, 5000, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(PostMessageA(other.Window(), 0x403, wParam, lParam));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // None of the refused calls reached the procedure: it still holds only the first three
    // messages.
    EXPECT_EQ(recorder.Received().size(), 3u);
}

// A WM_DEVICECHANGE post whose lParam points at a device record copies dbcv_size bytes. The
// receiver gets its own copy, separate from the sender's buffer.
TEST(WindowApi, ADeviceRecordTravelsAsBytesAndTheReceiverHasItsOwnCopy)
{
    CRecorder recorder;
    CWindowThread other(recorder.Procedure());
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1u << 3;
    volume.dbcv_flags = DBTF_MEDIA;
    ASSERT_TRUE(PostMessageA(other.Window(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume)));
    volume.dbcv_unitmask = 0; // the sender's buffer may change once the post returns
    const std::vector<test::CReceived> received = recorder.WaitFor(1);
    ASSERT_EQ(received.size(), 1u);
    // The receiver's lParam points at its copy, not at the sender's struct.
    EXPECT_NE(received[0].lParam, reinterpret_cast<LPARAM>(&volume));
    ASSERT_EQ(received[0].record.size(), sizeof volume);
    DEV_BROADCAST_VOLUME got;
    std::memcpy(&got, received[0].record.data(), sizeof got);
    // The copy keeps the mask set before the post, not the 0 written after it.
    EXPECT_EQ(got.dbcv_unitmask, 1u << 3);
    EXPECT_EQ(got.dbcv_flags, DBTF_MEDIA);

    // A record whose size field is too small or too large is refused.
    for (const DWORD size : {DWORD{8}, DWORD{4096}}) {
        volume.dbcv_size = size;
        SetLastError(0);
        EXPECT_FALSE(PostMessageA(other.Window(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume)));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // Without a record WM_DEVICECHANGE carries its lParam as a value.
    EXPECT_TRUE(SendMessageTimeoutA(other.Window(), WM_DEVICECHANGE, 7, 0, SMTO_NORMAL, 5000, nullptr));
    EXPECT_EQ(recorder.WaitFor(2).size(), 2u);
}

// The default procedure answers 1 to the end-session query and to PBT_APMQUERYSUSPEND. It answers
// 0 to the other messages listed, registered-range ids included.
TEST(WindowApi, DefaultProcedureAnswersOneToSessionAndPowerQuestions)
{
    EXPECT_EQ(DefWindowProcA(nullptr, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), 1);
    EXPECT_EQ(DefWindowProcA(nullptr, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), 1);
    for (const UINT message : {WM_ENDSESSION, WM_DEVICECHANGE, WM_HOTKEY, UINT{0x8100}, UINT{0xC000}})
        EXPECT_EQ(DefWindowProcA(nullptr, message, 0, 0), 0) << message;

    // The desktop's handle lies below the 0x10000 where created windows start, yet it is a window
    // and answers 1 to the end-session query.
    const HWND desktop = GetDesktopWindow();
    EXPECT_TRUE(IsWindow(desktop));
    EXPECT_LT(HandleToULong(desktop), 0x10000u);
    EXPECT_EQ(SendMessageA(desktop, WM_QUERYENDSESSION, 0, 0), 1);
}

// Registered ids lie between 0xC000 and 0xFFFF, and names that differ only in case share one id.
TEST(WindowApi, RegisteredNamesGetOneIdWhateverTheirCase)
{
    const UINT id = RegisterWindowMessageA("__E49B96F7B09EC89CF4A70B78504204527F5DEFF7__");
    EXPECT_GE(id, 0xC000u);
    EXPECT_LE(id, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessageA("__e49b96f7b09ec89cf4a70b78504204527f5deff7__"), id);
    const UINT taskbar = RegisterWindowMessageA("TaskbarCreated");
    EXPECT_NE(taskbar, id);
    // A 255-character name is the longest accepted and, being new, gets the id right after the
    // last one registered. A 256-character name fails below.
    EXPECT_EQ(RegisterWindowMessageA(std::string(255, 'n').c_str()), taskbar + 1);

    const std::string tooLong(256, 'n');
    // A null name, an empty one and a 256-character one each answer 0 with
    // ERROR_INVALID_PARAMETER.
    for (const char* bad : {static_cast<const char*>(nullptr), "", tooLong.c_str()}) {
        SetLastError(0);
        EXPECT_EQ(RegisterWindowMessageA(bad), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(WindowApi, RegisteredNamesRunOutAfterSixteenThousandIds)
{
    ASSERT_NE(RegisterWindowMessageA("first"), 0u);
    const std::string names = FolderPath() + "/names/";
    // Every id from 0xC001 to 0xFFFF gets a file holding "name" and the id in decimal; the file
    // for 0xC001 holds "name49153".
    for (UINT id = 0xC001; id <= 0xFFFF; ++id)
        std::ofstream(names + FormatMessageIdName(id)) << "name" << id;
    std::ofstream(names + "FFFF", std::ios::trunc) << ""; // a bad line: skipped, its id still taken
    // 49153 is 0xC001, so this name matches that file's line despite the case difference.
    EXPECT_EQ(RegisterWindowMessageA("NAME49153"), 0xC001u);
    SetLastError(0);
    // No id is free, so registering a new name answers 0 with ERROR_NOT_ENOUGH_MEMORY.
    EXPECT_EQ(RegisterWindowMessageA("one more"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(WindowApi, BadEntriesNameNoWindow)
{
    CRecorder recorder;
    CWindowThread other(recorder.Procedure());
    // The entry's first line, written for a window of the test's user, is the base for two spoiled
    // versions.
    const std::string entry = FolderPath() + "/win/" + FormatHandleName(HandleToULong(other.Window()));
    std::string line;
    std::getline(std::ifstream(entry), line);

    // Another owner than the file's, and a line that does not parse.
    for (const std::string& bad : {line.substr(0, 17) + std::to_string(::geteuid() + 1) + " hidden\n",
                                   line + " trailing\n"}) {
        ::unlink(entry.c_str());
        // The old file was unlinked first, so this writes a new file rather than rewriting the old
        // one in place. The first version keeps the 16-digit field and its space (17 characters)
        // but names another user.
        std::ofstream(entry) << bad;
        SetLastError(0);
        // A spoiled entry makes the window unreachable: the send fails with
        // ERROR_INVALID_WINDOW_HANDLE rather than waiting out its second.
        EXPECT_FALSE(SendMessageTimeoutA(other.Window(), 0x400, 0, 0, SMTO_NORMAL, 1000, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    }
    EXPECT_TRUE(recorder.Received().empty());
}

// A frame that breaks the protocol ends its connection before any window
// sees it; the endpoint goes on serving others.
TEST(WindowApi, ABadFrameClosesItsConnectionAndReachesNoWindow)
{
    CRecorder recorder;
    CWindowThread other(recorder.Procedure(9));
    const uint32_t handle = HandleToULong(other.Window());
    const std::optional<WindowEntry> entry = ReadWindowEntry(FolderPath(), handle);
    ASSERT_TRUE(entry);

    int error = 0;
    // Connects straight to the window's endpoint socket, bypassing SendMessage, with a one-second
    // deadline.
    Posix::CUniqueFd raw = ConnectTo(EndpointPath(FolderPath(), entry->endpoint), CDeadline::After(1000), error);
    ASSERT_TRUE(raw.Valid());
    Frame frame;
    frame.kind = FrameKind::Send;
    frame.window = handle;
    frame.message = 0x400;
    frame.record = {20, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}; // a record on another message
    std::vector<uint8_t> bytes = EncodeFrame(frame);
    // MSG_NOSIGNAL turns a write to a closed socket into an error return instead of a SIGPIPE.
    ASSERT_EQ(::send(raw.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    pollfd closed{raw.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&closed, 1, 5000), 1);
    char byte;
    // recv answering 0 means the endpoint closed the connection in order, without sending any
    // answer.
    EXPECT_EQ(::recv(raw.Get(), &byte, 1, 0), 0);

    // The same endpoint still serves a proper send, and only that message reached the procedure.
    EXPECT_EQ(SendMessageA(other.Window(), 0x401, 0, 0), 9);
    const std::vector<test::CReceived> received = recorder.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, 0x401u);
}

// A state root over 100 characters longer pushes socket paths past the length a Unix socket
// address can hold. Windows must still be made and reached.
TEST(WindowApi, WorksUnderAStateRootTooLongForASocketAddress)
{
    const std::string root = Qvt::test::StateRootPath() + "/" + std::string(100, 'r');
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    const std::string saved = Qvt::test::StateRootPath();
    ::setenv("QVT_ROOT", root.c_str(), 1);
    {
        CRecorder recorder;
        CWindowThread other(recorder.Procedure(3));
        ASSERT_NE(other.Window(), nullptr);
        EXPECT_EQ(SendMessageA(other.Window(), 0x400, 0, 0), 3);
    }
    ::setenv("QVT_ROOT", saved.c_str(), 1);
}

} // namespace
} // namespace Qvt::Messages
