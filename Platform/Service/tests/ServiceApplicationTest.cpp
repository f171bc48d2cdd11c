// The service framework: the service thread calls the handlers while the
// main thread serves its windows; SIGTERM and SIGINT become stop requests
// (and the signals' own handling comes back afterwards); a service that
// does not start ends the run at once; a stop its handler refuses leaves
// the service running; the shutdown request reaches OnShutdown.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Service/ServiceApplication.h"

namespace Qvt::Service {
namespace {

using namespace Win32;

// Polls every 2 ms for a flag that the service thread raises.
void WaitFor(const std::atomic<bool>& flag)
{
    while (!flag)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The service's events as they came, each with the thread it came on.
class ServiceApplicationTest : public testing::Test {
protected:
    ServiceApplicationTest()
    {
        mService.Name = "QvtTestService";
        // Each handler notes its event; OnStart answers with mStarts and then raises mStarted for
        // the test's other thread.
        mService.OnStart = [this](TService* sender, bool& started) {
            Note("start", sender);
            started = mStarts;
            mStarted = true;
        };
        mService.OnStop = [this](TService* sender, bool& stopped) {
            Note("stop", sender);
            // Answers true while accepted stops remain: with 1, the first stop passes (1 > 0) and
            // leaves 0, so any later one is refused.
            stopped = mStopsAccepted-- > 0;
        };
        mService.OnShutdown = [this](TService* sender) {
            Note("shutdown", sender);
            mShutDown = true;
        };
        mApplication.CreateForm(mService);
    }

    void Note(const std::string& event, TService* sender)
    {
        EXPECT_EQ(sender, &mService);
        // The handlers must run on the service thread, never on the thread that called Run.
        EXPECT_NE(std::this_thread::get_id(), mMainThread) << event << " came on the main thread";
        mEvents.push_back(event);
    }

    TService mService;
    TServiceApplication mApplication;
    std::thread::id mMainThread = std::this_thread::get_id();
    std::vector<std::string> mEvents;
    bool mStarts = true;
    int mStopsAccepted = 1;
    // Atomic because the test's other thread polls them while the service thread sets them.
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mShutDown{false};
};

TEST_F(ServiceApplicationTest, AStopSignalEndsTheServiceWhileTheMainThreadServesItsWindows)
{
    // A window of the main thread that answers 7 to this message; the answer can arrive only if
    // Run keeps pumping messages while the service runs.
    const HWND window = Messages::AllocateHWnd([](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
        return message == 0x8100 ? 7 : 0;
    });
    ASSERT_NE(window, nullptr);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        // The same service and application run twice, so the state that the first run used is
        // reset.
        mEvents.clear();
        mStarted = false;
        mStopsAccepted = 1;
        DWORD_PTR answer = 0;
        std::thread other([&] {
            WaitFor(mStarted);
            // Sent only after OnStart, so the message is handled while the service thread runs;
            // the signal that follows must become a stop.
            EXPECT_TRUE(SendMessageTimeoutA(window, 0x8100, 0, 0, SMTO_NORMAL, 5000, &answer));
            ::kill(::getpid(), signal);
        });
        EXPECT_EQ(mApplication.Run({}), 0);
        other.join();
        EXPECT_EQ(answer, 7u);
        EXPECT_EQ(mEvents, (std::vector<std::string>{"start", "stop"}));
        EXPECT_EQ(mService.ServiceThread(), nullptr);
        // After Run, the signal must have its default handling back.
        struct sigaction now{};
        ::sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << "the signal's handling did not come back";
    }
    Messages::DeallocateHWnd(window);
}

TEST_F(ServiceApplicationTest, AServiceThatDoesNotStartEndsTheRunAtOnce)
{
    // OnStart leaves its flag false, so Run returns without calling OnExecute and with no thread
    // left to post to.
    mStarts = false;
    bool executed = false;
    mService.OnExecute = [&](TService*) { executed = true; };
    EXPECT_EQ(mApplication.Run({}), 0);
    EXPECT_EQ(mEvents, std::vector<std::string>{"start"});
    EXPECT_FALSE(executed);
    EXPECT_FALSE(mApplication.PostControl(EServiceControl::Stop)) << "no service runs";
}

TEST_F(ServiceApplicationTest, ARefusedStopLeavesTheServiceRunningAndAShutdownReachesIt)
{
    mStopsAccepted = 0;
    // Traced: the first stop meets mStopsAccepted 0 and is refused, the shutdown reaches
    // OnShutdown, and only then is a stop accepted, which ends Run.
    std::thread other([&] {
        WaitFor(mStarted);
        EXPECT_TRUE(mApplication.PostControl(EServiceControl::Stop));
        EXPECT_TRUE(mApplication.PostControl(EServiceControl::Shutdown));
        WaitFor(mShutDown);
        mStopsAccepted = 1;
        EXPECT_TRUE(mApplication.PostControl(EServiceControl::Stop));
    });
    EXPECT_EQ(mApplication.Run({}), 0);
    other.join();
    EXPECT_EQ(mEvents, (std::vector<std::string>{"start", "stop", "shutdown", "stop"}));
}

} // namespace
} // namespace Qvt::Service
