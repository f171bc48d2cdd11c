/*
 * Drives a CThreadImp made by the Win32 factory. SetUp creates a helper for each test and TearDown
 * destroys it before the factory, so PlatformTest's handle count also covers the helper. Journal
 * records task ids under a mutex and can hold tasks at a closed gate, letting a test fill the pool
 * before anything finishes. ThreadCount reads /proc/self/task to show Start adds one thread and
 * Stop removes it. Cases cover a full pool, draining on Stop, restart, thrown errors, queueing
 * that races a stop, misuse, a thread that cannot start, and destruction while running.
 */
#include "Shared/Common/ThreadImp.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Shared/Common/QvtWin32/tests/PlatformTestSupport.h"

namespace Qvt {
namespace {

using namespace std::chrono_literals;

// The threads of this process.
size_t ThreadCount()
{
    // Each entry not starting with '.' is one thread, which skips "." and "..". Gives 0 if the
    // directory cannot be opened.
    size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

// Records the order in which tasks ran; a task can be held at a gate.
struct Journal {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> ran;
    bool gateOpen = true;

    void Run(int id)
    {
        std::unique_lock hold(lock);
        // While the gate is closed, the task sleeps here and keeps its pool record in use.
        changed.wait(hold, [&] { return gateOpen; });
        ran.push_back(id);
        changed.notify_all();
    }
    void WaitForRuns(size_t count)
    {
        std::unique_lock hold(lock);
        // Woken by every recorded run, it returns once at least count tasks have finished.
        changed.wait(hold, [&] { return ran.size() >= count; });
    }
    void SetGate(bool open)
    {
        std::lock_guard hold(lock);
        gateOpen = open;
        changed.notify_all();
    }
};

struct Task {
    Journal* journal;
    int id;
    static void Run(void* data)
    {
        Task* task = static_cast<Task*>(data);
        task->journal->Run(task->id);
    }
};

class ThreadTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        test::PlatformTest::SetUp();
        // The helper comes from the factory, so it is made only after the base SetUp created the
        // factory and is destroyed before the base TearDown removes it.
        ASSERT_EQ(CCommonImpFactoryWin32::Instance()->CreateThreadImp(&mThread), CErrorState());
    }
    void TearDown() override
    {
        CCommonImpFactoryWin32::Instance()->DestroyThreadImp(&mThread);
        test::PlatformTest::TearDown();
    }

    CThreadImp* mThread = nullptr;
};

TEST_F(ThreadTest, ThreeQueuedTasksRunInOrderAndAFourthFindsNoRecord)
{
    Journal journal;
    Task tasks[] = {{&journal, 1}, {&journal, 2}, {&journal, 3}, {&journal, 4}};
    ASSERT_EQ(mThread->Start(3), CErrorState());
    EXPECT_TRUE(mThread->IsRunning());
    // The first task blocks at the gate while still holding its record. With three records in use,
    // Queue finds none free for the fourth and reports OutOfMemory.
    journal.SetGate(false);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(mThread->QueueCallback(&Task::Run, &tasks[i]), CErrorState());
    EXPECT_EQ(mThread->QueueCallback(&Task::Run, &tasks[3]), CErrorState(eQvtError_OutOfMemory));
    journal.SetGate(true);
    journal.WaitForRuns(3);
    // The loop takes tasks from the queue head and Queue adds at the tail, so they run in the
    // order queued.
    EXPECT_EQ(journal.ran, (std::vector<int>{1, 2, 3}));
    mThread->Stop();
    EXPECT_FALSE(mThread->IsRunning());
}

TEST_F(ThreadTest, StopRunsEveryQueuedTaskAndLeavesNoThreadBehind)
{
    const size_t before = ThreadCount();
    Journal journal;
    Task tasks[] = {{&journal, 1}, {&journal, 2}, {&journal, 3}, {&journal, 4}, {&journal, 5}};
    ASSERT_EQ(mThread->Start(5), CErrorState());
    EXPECT_EQ(ThreadCount(), before + 1);
    journal.SetGate(false);
    for (Task& task : tasks)
        ASSERT_EQ(mThread->QueueCallback(&Task::Run, &task), CErrorState());
    // The gate opens only after Stop has begun waiting, so Stop must wait until all five held
    // tasks have run, not just until the queue empties.
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        journal.SetGate(true);
    });
    mThread->Stop();
    EXPECT_EQ(journal.ran, (std::vector<int>{1, 2, 3, 4, 5}));
    // Once stopped the helper is no longer running, so Queue gives the record back and refuses
    // with ThreadFailed.
    EXPECT_EQ(mThread->QueueCallback(&Task::Run, &tasks[0]), CErrorState(eQvtError_ThreadFailed));
    opener.join();
    EXPECT_EQ(ThreadCount(), before);

    // It can be started again.
    ASSERT_EQ(mThread->Start(3), CErrorState());
    // Restarting reuses the same journal, so this run's single task makes the sixth entry.
    ASSERT_EQ(mThread->QueueCallback(&Task::Run, &tasks[0]), CErrorState());
    mThread->Stop();
    EXPECT_EQ(journal.ran.size(), 6u);
    EXPECT_EQ(ThreadCount(), before);
}

TEST_F(ThreadTest, TasksThatThrowGiveTheirRecordsBack)
{
    // Statics, because a lambda with no captures is needed to convert to a plain callback function
    // pointer.
    static std::atomic<int> thrown{0};
    static std::atomic<int> ran{0};
    thrown = 0;
    ran = 0;
    auto thrower = [](void*) {
        ++thrown;
        // RunTask catches CComboError, so the loop goes on and the record is given back.
        throw CComboError(eQvtError_FileRead, 5);
    };
    auto counter = [](void*) { ++ran; };
    ASSERT_EQ(mThread->Start(3), CErrorState());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(mThread->QueueCallback(thrower, nullptr), CErrorState());
    // Once the three have run, their records are free again.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int queued = 0;
    // With three records, a counter task is accepted only after a thrower's record returns.
    // Refusals are retried until three are accepted or five seconds pass.
    while (queued < 3 && std::chrono::steady_clock::now() < deadline) {
        if (mThread->QueueCallback(counter, nullptr).IsntError())
            ++queued;
        else
            std::this_thread::sleep_for(1ms);
    }
    mThread->Stop();
    EXPECT_EQ(thrown.load(), 3);
    EXPECT_EQ(queued, 3);
    EXPECT_EQ(ran.load(), 3);
}

TEST_F(ThreadTest, ATaskQueuedWhileStopRunsEitherRunsOrIsRefused)
{
    static std::atomic<int> ran{0};
    auto counter = [](void*) { ++ran; };
    // Two hundred rounds, every other one yielding before Stop, vary how queueing and stopping
    // interleave.
    for (int round = 0; round < 200; ++round) {
        ran = 0;
        ASSERT_EQ(mThread->Start(3), CErrorState());
        std::atomic<bool> go{false};
        int accepted = 0;
        std::thread queuer([&] {
            while (!go) {
            }
            for (;;) {
                // A full pool only means retry; the loop ends when Stop's flag makes Queue refuse
                // with ThreadFailed.
                const CErrorState result = mThread->QueueCallback(counter, nullptr);
                if (result.IsntError())
                    ++accepted;
                else if (result.ErrorCode() == eQvtError_ThreadFailed)
                    break;
            }
        });
        go = true;
        if (round % 2)
            std::this_thread::yield();
        mThread->Stop();
        queuer.join();
        // Stop sets its flag under the queue lock, so each accepted task was queued before the
        // loop saw the flag, and so it ran.
        ASSERT_EQ(ran.load(), accepted) << "round " << round;
    }
}

TEST_F(ThreadTest, MisuseIsAnAssertion)
{
    test::ScopedThrowingAsserts throwing;
    // Stop on a helper that is not running asserts, and so does a second Start.
    EXPECT_THROW(mThread->Stop(), test::AssertionFailure);
    ASSERT_EQ(mThread->Start(3), CErrorState());
    EXPECT_THROW((void)mThread->Start(3), test::AssertionFailure);
    mThread->Stop();
}

// A platform whose thread cannot start.
class CThreadThatCannotStart final : public CThreadImp {
protected:
    // The failing start returns before Start marks the helper running.
    CErrorState StartThread() override { return CErrorState(eQvtError_ThreadFailed, 8); }
    void JoinThread() override {}
};

TEST_F(ThreadTest, AThreadThatCannotStartStaysStoppedAndTakesNoTasks)
{
    CThreadThatCannotStart thread;
    ASSERT_TRUE(thread.IsntError());
    EXPECT_EQ(thread.Start(3), CErrorState(eQvtError_ThreadFailed, 8));
    EXPECT_FALSE(thread.IsRunning());
    // A helper that never ran refuses tasks the same way as a stopped one.
    EXPECT_EQ(thread.QueueCallback([](void*) {}, nullptr), CErrorState(eQvtError_ThreadFailed));
}

TEST_F(ThreadTest, DestroyingARunningThreadStopsIt)
{
    static std::atomic<int> ran{0};
    ran = 0;
    const size_t before = ThreadCount();
    ASSERT_EQ(mThread->Start(3), CErrorState());
    ASSERT_EQ(mThread->QueueCallback([](void*) { ++ran; }, nullptr), CErrorState());
    // Destruction nulls the pointer. The count of one run and the unchanged thread count show the
    // running helper was stopped and its queued task ran first.
    CCommonImpFactoryWin32::Instance()->DestroyThreadImp(&mThread);
    EXPECT_EQ(mThread, nullptr);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(ThreadCount(), before);
}

} // namespace
} // namespace Qvt
