// Offered tasks of the kernel's thread helper: the thread that queued one
// runs it itself when it is about to sleep in a kernel wait and the worker
// has not taken it up, at passive level and acting as itself only; in every
// other case the worker runs it. Exactly one of the two runs each task, and
// a stop waits for a task its queuer took back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/SystemThread.h"
#include "QvtDriver/QvtDriverNT/QvtThread.h"
#include "QvtDriver/QvtDriverNT/tests/DriverTestSupport.h"
#include "QvtDriver/QvtDriverNT/tests/WaitingStates.h"

namespace Qvt {
namespace {

constexpr uint32_t kTaskSlots = 4;

// Holds the tasks that pass it while it is closed. It waits outside the
// kernel, so that a thread held here never runs work offered to it.
class CHold {
public:
    void Close() { Set(true); }
    void Open() { Set(false); }
    void Pass()
    {
        std::unique_lock lock(mMutex);
        ++mArrivals;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return !mClosed; });
    }
    void WaitForArrivals(uint32_t count)
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return mArrivals >= count; });
    }

private:
    void Set(bool closed)
    {
        const std::lock_guard lock(mMutex);
        mClosed = closed;
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mClosed = false;
    uint32_t mArrivals = 0;
};

// A task that counts its runs, notes the thread of the last one and then
// signals `done`; with a hold, it passes it first.
struct STask {
    STask() { Nt::KeInitializeEvent(&done, Nt::NotificationEvent, Nt::FALSE); }

    static void Run(void* context)
    {
        auto& task = *static_cast<STask*>(context);
        if (task.hold != nullptr)
            task.hold->Pass();
        task.ranOn = Nt::KeGetCurrentThread();
        ++task.runs;
        Nt::KeSetEvent(&task.done, 0, Nt::FALSE);
    }
    void Await() { Nt::KeWaitForSingleObject(&done, Nt::Executive, Nt::KernelMode, Nt::FALSE, nullptr); }
    // Waits for the end without a kernel wait, which would run an offer.
    void AwaitOutsideTheKernel()
    {
        while (Nt::KeReadStateEvent(&done) == 0)
            std::this_thread::yield();
    }

    CHold* hold = nullptr;
    std::atomic<int> runs{0};
    std::atomic<Nt::PKTHREAD> ranOn{nullptr};
    Nt::KEVENT done;
};

// A sleep of the calling thread in the kernel, which runs what it was
// offered.
void SleepInTheKernel()
{
    Nt::LARGE_INTEGER brief;
    brief.QuadPart = -10000; // 1 ms
    Nt::KeDelayExecutionThread(Nt::KernelMode, Nt::FALSE, &brief);
}

class TaskTakeBackTest : public test::DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        mHelper.emplace();
        ASSERT_TRUE(mHelper->IsntError());
        ASSERT_TRUE(mHelper->Start(kTaskSlots).IsntError());
    }
    void TearDown() override
    {
        mHelper.reset(); // stops a running thread
        DriverTest::TearDown();
    }

    CQvtThread& Thread() { return *mHelper; }

    // Keeps the worker busy in a task held at `hold` (closed here).
    void OccupyWorker(CHold& hold, STask& occupier)
    {
        hold.Close();
        occupier.hold = &hold;
        ASSERT_TRUE(Thread().QueueTask(&STask::Run, &occupier).IsntError());
        hold.WaitForArrivals(1);
    }

    // Made once the fixture has made the factory.
    std::optional<CQvtThread> mHelper;
};

TEST_F(TaskTakeBackTest, AnUnclaimedTaskRunsOnTheThreadThatWaitsForIt)
{
    CHold hold;
    STask occupier;
    OccupyWorker(hold, occupier);
    STask task;
    ASSERT_TRUE(Thread().QueueOfferedTask(&STask::Run, &task).IsntError());
    task.Await();
    EXPECT_EQ(task.runs, 1);
    EXPECT_EQ(task.ranOn, Nt::KeGetCurrentThread());

    hold.Open();
    Thread().Stop();
    EXPECT_EQ(task.runs, 1) << "the worker found the task gone";
    EXPECT_EQ(occupier.runs, 1);
}

// The waiting thread may not run the task: the worker does, once.
struct SKeptCase {
    const char* name;
    // Run around the queuing thread's sleep; answers what undoes it.
    std::function<std::function<void()>()> around;
};

void PrintTo(const SKeptCase& keptCase, std::ostream* os)
{
    *os << keptCase.name;
}

const SKeptCase kKeptCases[] = {
    {"AboveThePassiveLevel", test::RaiseAbovePassiveLevel},
    {"WhileImpersonating", test::ImpersonateSelf},
};

class TaskKeptTest : public TaskTakeBackTest, public testing::WithParamInterface<SKeptCase> {};

TEST_P(TaskKeptTest, TheWorkerRunsTheTask)
{
    CHold hold;
    STask occupier;
    OccupyWorker(hold, occupier);
    STask task;
    ASSERT_TRUE(Thread().QueueOfferedTask(&STask::Run, &task).IsntError());
    const std::function<void()> undo = GetParam().around();
    SleepInTheKernel();
    undo();
    EXPECT_EQ(task.runs, 0) << "the task waits for the worker";

    hold.Open();
    task.Await();
    EXPECT_EQ(task.runs, 1);
    EXPECT_NE(task.ranOn, Nt::KeGetCurrentThread());
}

INSTANTIATE_TEST_SUITE_P(QueuingThread, TaskKeptTest, testing::ValuesIn(kKeptCases),
                         [](const testing::TestParamInfo<SKeptCase>& info) { return info.param.name; });

TEST_F(TaskTakeBackTest, ATaskTheWorkerHasTakenUpIsNotRunAgain)
{
    CHold hold;
    STask task;
    hold.Close();
    task.hold = &hold;
    ASSERT_TRUE(Thread().QueueOfferedTask(&STask::Run, &task).IsntError());
    hold.WaitForArrivals(1);
    SleepInTheKernel();
    hold.Open();
    task.Await();
    EXPECT_EQ(task.runs, 1);
    EXPECT_NE(task.ranOn, Nt::KeGetCurrentThread());
}

TEST_F(TaskTakeBackTest, AnOfferOutlivingItsTaskTakesNothingQueuedSince)
{
    // The offered task runs on the worker while its queuer waits outside
    // the kernel; its record then holds another task, queued behind one
    // that keeps the worker busy, when the queuer sleeps.
    CHold first;
    STask firstOccupier;
    OccupyWorker(first, firstOccupier);
    STask offered;
    ASSERT_TRUE(Thread().QueueOfferedTask(&STask::Run, &offered).IsntError());
    first.Open();
    offered.AwaitOutsideTheKernel();

    CHold second;
    STask secondOccupier;
    OccupyWorker(second, secondOccupier);
    STask later;
    ASSERT_TRUE(Thread().QueueTask(&STask::Run, &later).IsntError());
    SleepInTheKernel();
    EXPECT_EQ(later.runs, 0);

    second.Open();
    later.Await();
    EXPECT_EQ(later.runs, 1);
    EXPECT_NE(later.ranOn, Nt::KeGetCurrentThread());
    EXPECT_EQ(offered.runs, 1);
}

TEST_F(TaskTakeBackTest, AnOfferOfAnEarlierRunTakesNothing)
{
    CHold hold;
    STask occupier;
    OccupyWorker(hold, occupier);
    STask offered;
    ASSERT_TRUE(Thread().QueueOfferedTask(&STask::Run, &offered).IsntError());
    hold.Open();
    offered.AwaitOutsideTheKernel();
    Thread().Stop();

    ASSERT_TRUE(Thread().Start(kTaskSlots).IsntError());
    CHold again;
    STask nextOccupier;
    OccupyWorker(again, nextOccupier);
    STask later;
    ASSERT_TRUE(Thread().QueueTask(&STask::Run, &later).IsntError());
    SleepInTheKernel();
    EXPECT_EQ(later.runs, 0);
    again.Open();
    later.Await();
    EXPECT_NE(later.ranOn, Nt::KeGetCurrentThread());
}

TEST_F(TaskTakeBackTest, AStopWaitsForATaskItsQueuerTookBack)
{
    CHold hold;
    STask occupier;
    OccupyWorker(hold, occupier);
    CHold inTask;
    inTask.Close();
    STask task;
    task.hold = &inTask;
    std::thread queuer([&] {
        ASSERT_TRUE(Thread().QueueOfferedTask(&STask::Run, &task).IsntError());
        task.Await();
    });
    inTask.WaitForArrivals(1); // on the queuer
    hold.Open();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        Thread().Stop();
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load()) << "the stop ended while a task taken back was running";
    inTask.Open();
    stopper.join();
    queuer.join();
    EXPECT_EQ(task.runs, 1);
}

// The queuer's take-back races the worker's claim: whichever wins, the task
// runs once, and the queuer's wait ends.
TEST_F(TaskTakeBackTest, ATakeBackRacingTheWorkersClaimRunsTheTaskOnce)
{
    constexpr int kTasks = 2000;
    int takenBack = 0;
    for (int i = 0; i < kTasks; ++i) {
        STask task;
        ASSERT_TRUE(Thread().QueueOfferedTask(&STask::Run, &task).IsntError());
        // A varying head start for the worker.
        for (int spin = 0; spin < i % 16; ++spin)
            std::this_thread::yield();
        task.Await();
        ASSERT_EQ(task.runs, 1) << "task " << i;
        takenBack += task.ranOn == Nt::KeGetCurrentThread() ? 1 : 0;
    }
    Thread().Stop();
    RecordProperty("takenBack", takenBack);
}

} // namespace
} // namespace Qvt
