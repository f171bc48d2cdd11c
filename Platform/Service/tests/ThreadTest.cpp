// The thread class: made suspended, started once by Resume, ended by its
// terminate flag and joined by WaitFor; a thread that never started never
// runs its body.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/Service/Thread.h"

namespace Qvt::Service {
namespace {

class CCountingThread final : public TThread {
public:
    // Terminate and WaitFor here, before TThread's destructor runs, since Execute touches this
    // class's runs and turns.
    ~CCountingThread() override
    {
        Terminate();
        WaitFor();
    }
    std::atomic<int> runs{0};
    std::atomic<int> turns{0};

protected:
    void Execute() override
    {
        ++runs;
        while (!Terminated()) {
            ++turns;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

TEST(ThreadTest, ASuspendedThreadRunsOnlyOnceResumedAndEndsWhenTerminated)
{
    CCountingThread thread;
    EXPECT_NE(thread.ThreadID(), 0u);
    EXPECT_TRUE(thread.Suspended());
    EXPECT_TRUE(thread.Suspend()) << "a thread that has not started is suspended";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(thread.runs, 0);

    thread.Resume();
    // The second Resume does nothing, so runs must end at 1.
    thread.Resume();
    // Waiting for a turn proves that Execute is running before the checks below.
    while (thread.turns == 0)
        std::this_thread::yield();
    EXPECT_FALSE(thread.Suspended());
    EXPECT_FALSE(thread.Suspend()) << "a running thread cannot be stopped where it stands";
    thread.Terminate();
    thread.WaitFor();
    // The second join finds the thread no longer joinable and returns.
    thread.WaitFor();
    EXPECT_EQ(thread.runs, 1);
}

TEST(ThreadTest, AThreadThatNeverStartedNeverRunsAndIsNotWaitedFor)
{
    // Neither thread is ever resumed: each destructor's WaitFor returns at once, and TThread's
    // destructor abandons the gate, so Execute never runs.
    CCountingThread other;
    {
        CCountingThread thread;
        EXPECT_NE(thread.ThreadID(), other.ThreadID());
        thread.WaitFor();
        EXPECT_EQ(thread.runs, 0);
    }
    EXPECT_EQ(other.runs, 0);
}

} // namespace
} // namespace Qvt::Service
