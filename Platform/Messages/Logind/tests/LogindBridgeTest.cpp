// The bridge against a fake logind on a bus of the test's own: the lock it
// holds, the notices a window of the test gets for each signal and whether
// the lock was still held when the window got the last of them, the lock
// taken again after a resume, signals that do not count, a refused lock,
// and a machine without a bus or without logind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Messages/Logind/LogindBridge.h"
#include "Platform/Messages/Logind/tests/LogindTestSupport.h"
#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/WindowApi.h"

namespace Qvt::Messages::test {
namespace {

using namespace Win32;

// A message as the window got it, and whether the lock was held then.
struct SGot {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool locked;
    bool operator==(const SGot&) const = default;
};

void PrintTo(const SGot& got, std::ostream* os)
{
    *os << "{0x" << std::hex << got.message << std::dec << ", " << got.wParam << ", " << got.lParam << ", "
        << (got.locked ? "locked" : "unlocked") << "}";
}

class LogindBridgeTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(mBus.Address().empty()) << "dbus-daemon did not start";
        mBus.Export();
        mWindow = AllocateHWnd([this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_POWERBROADCAST || message == WM_QUERYENDSESSION || message == WM_ENDSESSION)
                mGot.push_back({message, wParam, lParam, Locked()});
            return DefWindowProcA(window, message, wParam, lParam);
        });
        ASSERT_NE(mWindow, nullptr);
    }
    void TearDown() override
    {
        DeallocateHWnd(mWindow);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    // The fake logind, once it owns its name.
    void StartLogind(const std::vector<std::string>& options = {})
    {
        mLogind = std::make_unique<CFakeLogind>(options);
        ASSERT_TRUE(mLogind->Ready()) << "the fake logind did not start";
    }
    std::string Ask(const std::string& command, const std::string& answer) { return mLogind->Ask(command, answer); }
    // Waits until the bridge holds a lock, and takes its pipe.
    void ExpectLockTaken()
    {
        mLock = mLogind->WaitForLock();
        ASSERT_NE(mLock, 0u) << "no lock taken";
    }
    bool Locked() const { return mLock != 0 && HoldsPipe(mLock); }

    CPrivateBus mBus;
    std::unique_ptr<CFakeLogind> mLogind;
    HWND mWindow = nullptr;
    uint64_t mLock = 0;
    std::vector<SGot> mGot;
};

TEST_F(LogindBridgeTest, SleepIsToldWhileTheLockHoldsAndAResumeTakesANewLock)
{
    StartLogind();
    CLogindBridge bridge;
    ExpectLockTaken();
    const uint64_t first = mLock;

    ASSERT_EQ(Ask("sleep 1", "emitted"), "ok");
    EXPECT_EQ(Ask("wait-locks 0", "locks"), "0");
    EXPECT_EQ(mGot, (std::vector<SGot>{{WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0, true},
                                       {WM_POWERBROADCAST, PBT_APMSUSPEND, 0, true}}));
    EXPECT_FALSE(HoldsPipe(first)) << "the lock outlived the notice";

    mGot.clear();
    ASSERT_EQ(Ask("sleep 0", "emitted"), "ok");
    ExpectLockTaken();
    EXPECT_NE(mLock, first);
    EXPECT_EQ(Ask("inhibits", "inhibits"), "2");
    EXPECT_EQ(mGot, (std::vector<SGot>{{WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0, false}}));
}

TEST_F(LogindBridgeTest, ShutdownEndsTheSessionThenRunsTheHookThenClosesTheLock)
{
    StartLogind();
    bool lockedInHook = false;
    CLogindBridge bridge([&] { lockedInHook = Locked(); });
    ExpectLockTaken();

    ASSERT_EQ(Ask("shutdown 1", "emitted"), "ok");
    EXPECT_EQ(Ask("wait-locks 0", "locks"), "0");
    EXPECT_EQ(mGot, (std::vector<SGot>{{WM_QUERYENDSESSION, 0, 0, true}, {WM_ENDSESSION, 1, 0, true}}));
    EXPECT_TRUE(lockedInHook);

    // A shutdown called off: the lock is taken again.
    ASSERT_EQ(Ask("shutdown 0", "emitted"), "ok");
    ExpectLockTaken();
}

TEST_F(LogindBridgeTest, SignalsOfOtherSendersOrSignaturesChangeNothing)
{
    StartLogind();
    CLogindBridge bridge;
    ExpectLockTaken();
    ASSERT_EQ(Ask("stranger sleep 1", "emitted"), "ok");
    ASSERT_EQ(Ask("stranger shutdown 1", "emitted"), "ok");
    ASSERT_EQ(Ask("badsig sleep", "emitted"), "ok");
    // logind's own resume comes after them on the bus: it is the only one told.
    ASSERT_EQ(Ask("sleep 0", "emitted"), "ok");
    for (int i = 0; i < 200 && mGot.empty(); ++i)
        PumpMessages(50);
    EXPECT_EQ(mGot, (std::vector<SGot>{{WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0, true}}));
    EXPECT_EQ(Ask("locks", "locks"), "1");
    EXPECT_EQ(Ask("inhibits", "inhibits"), "1");
}

TEST_F(LogindBridgeTest, ARefusedLockStillForwardsTheSignals)
{
    StartLogind({"--refuse"});
    testing::internal::CaptureStderr();
    CLogindBridge bridge;
    for (int i = 0; i < 100 && Ask("inhibits", "inhibits") != "1"; ++i)
        PumpMessages(50);
    ASSERT_EQ(Ask("sleep 1", "emitted"), "ok");
    for (int i = 0; i < 200 && mGot.size() < 2; ++i)
        PumpMessages(50);
    EXPECT_EQ(mGot, (std::vector<SGot>{{WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0, false},
                                       {WM_POWERBROADCAST, PBT_APMSUSPEND, 0, false}}));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("logind refused the delay lock"), std::string::npos) << said;
}

// Without a bus, and on a bus without logind, the bridge says so in one line
// and ends; nothing waits on it.
TEST_F(LogindBridgeTest, WithoutABusOrLogindTheBridgeSaysSoOnceAndEnds)
{
    const struct {
        const char* name;
        std::string address;
        const char* said;
    } cases[] = {
        {"no bus", "unix:path=/nonexistent/qvt-bus-socket", "no system bus"},
        {"no logind", mBus.Address(), "logind is not on the system bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address.c_str(), 1);
        testing::internal::CaptureStderr();
        { CLogindBridge bridge; }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find(c.said), said.find("logind bridge: ") + 15) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

} // namespace
} // namespace Qvt::Messages::test
