// The Windows 9x build's threads, semaphores and tick count: the creation
// service follows the VMM's version, a thread runs its tasks and is gone
// once stopped, a semaphore wait lasts until a token comes whatever
// time-out it names, and the tick count goes on across the VMM time's wrap.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Base/TickCount.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/KernelClock.h"
#include "Platform/Kernel/SystemThread.h"
#include "Platform/Win9x/Vmm.h"
#include "QvtDriver/QvtDriver98/tests/Driver98TestSupport.h"
#include "QvtDriver/QvtDriverNT/QvtThread.h"
#include "Shared/Common/QvtSync.h"

namespace Qvt::test {
namespace {

using W9x::Host::SVmmCall;

constexpr uint64_t kMillisecond = 10000; // in units of the kernel clock

class Threads9xTest : public Driver98Test {};

TEST_F(Threads9xTest, TheCreationServiceFollowsTheVmmVersionAndAStoppedThreadIsGone)
{
    struct SCase {
        uint16_t version;
        const char* service;
    };
    for (const SCase& c : {SCase{0x0400, "VMMCreateThread"}, SCase{0x040A, "VMMCreateThreadEx"}}) {
        SCOPED_TRACE(c.service);
        W9x::Host::SetVmmVersion(c.version);
        W9x::Host::ClearVmmCalls();
        const uint32_t systemThreads = Nt::Host::SystemThreadCount();
        {
            CQvtThread thread;
            ASSERT_EQ(thread.ErrorState(), CErrorState());
            ASSERT_EQ(thread.Start(2), CErrorState());
            const std::vector<SVmmCall> calls = W9x::Host::VmmCalls();
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0].service, c.service);
            EXPECT_EQ(calls[1].service, "Adjust_Thread_Exec_Priority");
            EXPECT_EQ(static_cast<int64_t>(calls[1].b), 16);

            // Its tasks run while this thread waits.
            CSemaphore done;
            std::atomic<int> ran{0};
            struct STask {
                CSemaphore* done;
                std::atomic<int>* ran;
            } task{&done, &ran};
            const auto run = [](void* data) {
                auto* t = static_cast<STask*>(data);
                ++*t->ran;
                t->done->Release(1);
            };
            ASSERT_EQ(thread.QueueTask(run, &task), CErrorState());
            ASSERT_EQ(thread.QueueTask(run, &task), CErrorState());
            EXPECT_TRUE(done.Wait(kWaitForever));
            EXPECT_TRUE(done.Wait(kWaitForever));
            EXPECT_EQ(ran, 2);
            thread.Stop();
            EXPECT_FALSE(thread.IsRunning());
        }
        EXPECT_EQ(W9x::Host::Leftovers(), "");
        EXPECT_EQ(Nt::Host::SystemThreadCount(), systemThreads);
    }
}

TEST_F(Threads9xTest, AThreadTheVmmCannotMakeIsAThreadFailure)
{
    W9x::Host::FailNextVmmCall("VMMCreateThreadEx");
    CQvtThread thread;
    EXPECT_EQ(thread.Start(2), CErrorState(eQvtError_ThreadFailed));
    EXPECT_FALSE(thread.IsRunning());
}

TEST_F(Threads9xTest, ASemaphoreWaitLastsUntilATokenComesAndAnswersTrue)
{
    Nt::Host::CScopedClock clock(Nt::Host::EClockMode::Manual);
    CSemaphore semaphore;
    ASSERT_EQ(semaphore.ErrorState(), CErrorState());
    std::atomic<bool> released{false};
    std::thread signaller([&] {
        while (Nt::Host::WaitingThreadCount() == 0)
            std::this_thread::yield();
        // Well past the wait's 10 ms, it still waits.
        Nt::Host::AdvanceClock(50 * kMillisecond);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        W9x::CRing0Scope ring0;
        released = true;
        semaphore.Release(5);
    });
    EXPECT_TRUE(semaphore.Wait(10));
    EXPECT_TRUE(released);
    signaller.join();
}

TEST_F(Threads9xTest, TheTickCountGoesOnAcrossTheVmmTimesWrap)
{
    Nt::Host::CScopedClock clock(Nt::Host::EClockMode::Manual);
    const uint64_t first = GetSystemTickCount();
    // To 10 ms short of the wrap, then across it.
    const uint64_t toWrap = (uint64_t{1} << 32) - 10 - W9x::Get_System_Time();
    Nt::Host::AdvanceClock(toWrap * kMillisecond);
    const uint64_t beforeWrap = GetSystemTickCount();
    EXPECT_EQ(beforeWrap - first, toWrap);
    Nt::Host::AdvanceClock(25 * kMillisecond);
    EXPECT_LT(W9x::Get_System_Time(), 20u) << "the VMM's time wrapped";
    EXPECT_EQ(GetSystemTickCount(), beforeWrap + 25);
}

} // namespace
} // namespace Qvt::test
