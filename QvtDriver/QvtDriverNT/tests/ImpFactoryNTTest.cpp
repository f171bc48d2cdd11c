// The driver's implementation factory and its file, mutex, spin lock,
// semaphore and thread; CQvtThread; the kernel services.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Base/TickCount.h"
#include "Platform/Kernel/CallFaults.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/Irql.h"
#include "Platform/Kernel/KernelClock.h"
#include "Platform/Kernel/SystemThread.h"
#include "Platform/Kernel/ZwFile.h"
#include "QvtDriver/QvtDriverNT/QvtThread.h"
#include "QvtDriver/QvtDriverNT/tests/DriverTestSupport.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Common/QvtSync.h"

namespace Qvt {
namespace {

using Nt::Host::CScopedClock;
using Nt::Host::EClockMode;
using test::Status;

// Every ZwCreateFile of the test, in order; the calls touch no file.
class CCreateRecorder {
public:
    // The observer is installed before the fault, so each failing ZwCreateFile is still recorded.
    // The fault makes every create fail with STATUS_OBJECT_NAME_NOT_FOUND, so the host never opens
    // or creates a file.
    CCreateRecorder()
    {
        Nt::Host::ObserveFileCreates([this](const Nt::Host::SFileCreateCall& call) {
            std::lock_guard lock(mMutex);
            mCalls.push_back(call);
        });
        Nt::Host::FailCallsWhere(Nt::Host::ECall::CreateFile, nullptr, Nt::STATUS_OBJECT_NAME_NOT_FOUND);
    }
    // Removing the observer and clearing the faults lets later code in the same process see real
    // creates again.
    ~CCreateRecorder()
    {
        Nt::Host::ObserveFileCreates(nullptr);
        Nt::Host::ClearCallFaults();
    }

    // With no recorded call this returns a default call, so an open that never reached
    // ZwCreateFile fails the comparison instead of reading past an empty vector.
    Nt::Host::SFileCreateCall Last()
    {
        std::lock_guard lock(mMutex);
        return mCalls.empty() ? Nt::Host::SFileCreateCall{} : mCalls.back();
    }

private:
    // Guards mCalls between the observer callback, which pushes, and Last, which reads.
    std::mutex mMutex;
    std::vector<Nt::Host::SFileCreateCall> mCalls;
};

// TearDown disarms injected call faults and the pool-allocation failure before the base teardown
// runs, so a test that stops at a failed assertion leaves nothing armed for the next one.
class ImpFactoryNTTest : public test::DriverTest {
protected:
    void TearDown() override
    {
        Nt::Host::ClearCallFaults();
        Nt::Host::FailNthPoolAllocation(0);
        DriverTest::TearDown();
    }
};

// Each row opens with one flag value under the recorder. It checks that the open fails with the
// recorder's status, that the file stays closed but keeps its path, and which ZwCreateFile
// arguments were passed.
TEST_F(ImpFactoryNTTest, OpenFlagsBecomeTheseCreateArguments)
{
    // Every row carries these options; only the row with bit 0x20 adds
    // FILE_NO_INTERMEDIATE_BUFFERING.
    constexpr Nt::ULONG kBaseOptions =
        Nt::FILE_RANDOM_ACCESS | Nt::FILE_NON_DIRECTORY_FILE | Nt::FILE_SYNCHRONOUS_IO_NONALERT;
    // Reading the rows: bit 0x01 picks the smaller access mask, 0x02 drops FILE_SHARE_READ, 0x04
    // adds FILE_SHARE_WRITE, 0x08 turns FILE_OPEN into FILE_OPEN_IF, and 0x10 alone changes
    // nothing. For example, 0x06 loses read sharing through 0x02 and gains write sharing through
    // 0x04, which leaves FILE_SHARE_WRITE only.
    const struct {
        uint32_t flags;
        Nt::ACCESS_MASK access;
        Nt::ULONG share;
        Nt::ULONG disposition;
        Nt::ULONG options;
    } cases[] = {
        {0x00, 0x12019F, Nt::FILE_SHARE_READ, Nt::FILE_OPEN, kBaseOptions},
        {0x01, 0x120089, Nt::FILE_SHARE_READ, Nt::FILE_OPEN, kBaseOptions},
        {0x02, 0x12019F, 0, Nt::FILE_OPEN, kBaseOptions},
        {0x03, 0x120089, 0, Nt::FILE_OPEN, kBaseOptions},
        {0x04, 0x12019F, Nt::FILE_SHARE_READ | Nt::FILE_SHARE_WRITE, Nt::FILE_OPEN, kBaseOptions},
        {0x05, 0x120089, Nt::FILE_SHARE_READ | Nt::FILE_SHARE_WRITE, Nt::FILE_OPEN, kBaseOptions},
        {0x06, 0x12019F, Nt::FILE_SHARE_WRITE, Nt::FILE_OPEN, kBaseOptions},
        {0x08, 0x12019F, Nt::FILE_SHARE_READ, Nt::FILE_OPEN_IF, kBaseOptions},
        {0x10, 0x12019F, Nt::FILE_SHARE_READ, Nt::FILE_OPEN, kBaseOptions},
        {0x18, 0x12019F, Nt::FILE_SHARE_READ, Nt::FILE_OPEN_IF, kBaseOptions},
        {0x21, 0x120089, Nt::FILE_SHARE_READ, Nt::FILE_OPEN, kBaseOptions | Nt::FILE_NO_INTERMEDIATE_BUFFERING},
    };
    CCreateRecorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        CFile file;
        EXPECT_EQ(file.Open("C:\\image.qvt", c.flags),
                  CErrorState(eQvtError_FileOpen, Status(Nt::STATUS_OBJECT_NAME_NOT_FOUND)));
        EXPECT_FALSE(file.IsOpened());
        EXPECT_STREQ(file.GetPath(), "C:\\image.qvt");
        const Nt::Host::SFileCreateCall call = recorder.Last();
        EXPECT_EQ(call, (Nt::Host::SFileCreateCall{"\\??\\C:\\image.qvt", Nt::OBJ_CASE_INSENSITIVE, c.access,
                                                    Nt::FILE_ATTRIBUTE_NORMAL, c.share, c.disposition, c.options,
                                                    false, false}));
    }
}

TEST_F(ImpFactoryNTTest, PathsBecomeObjectNames)
{
    const struct {
        std::string path; // UTF-8, stored as code page 936
        std::string name;
    } cases[] = {
        {"C:\\data\\x.qvt", "\\??\\C:\\data\\x.qvt"},
        {"\\\\server\\share\\x.qvt", "\\??\\UNC\\server\\share\\x.qvt"},
        {"\\\\server\\share", "\\??\\UNC\\server\\share"},
        {"\\\\name", "\\??\\\\\\name"},
        // 淺 is 9C 5C in code page 936: its second byte is no backslash.
        {"\\\\淺", "\\??\\\\\\淺"},
        {"D:\\数据\\映像.qvt", "\\??\\D:\\数据\\映像.qvt"},
    };
    CCreateRecorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CFile file;
        // The recorder makes every open fail, so the error is discarded on purpose and only the
        // recorded name is checked.
        IgnoreError(file.Open(test::Cp936(c.path).c_str(), CFILE_READ_ONLY),
                    "the file is missing; only the name passed down counts");
        EXPECT_EQ(recorder.Last().name, c.name);
    }
}

// Without the recorder these paths reach the real mapping, and Open reports eQvtError_FileOpen
// carrying each path's own NTSTATUS.
TEST_F(ImpFactoryNTTest, UnmappablePathsFailTheOpenWithTheirStatus)
{
    const struct {
        std::string path;
        Nt::NTSTATUS status;
    } cases[] = {
        {"\\\\nowhere\\share\\x.qvt", Nt::STATUS_BAD_NETWORK_PATH},
        {"Q:\\x.qvt", Nt::STATUS_OBJECT_PATH_NOT_FOUND},
        {"\\\\name", Nt::STATUS_OBJECT_NAME_INVALID},
        {"Z:\\\xFF\xFF", Nt::STATUS_ILLEGAL_CHARACTER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CFile file;
        EXPECT_EQ(file.Open(c.path.c_str(), CFILE_READ_ONLY), CErrorState(eQvtError_FileOpen, Status(c.status)));
    }
}

TEST_F(ImpFactoryNTTest, FilesReadAndWriteWholeCountsOrFail)
{
    const std::string path = HostPath("image.bin");
    // The temporary stream writes exactly 1000 'i' bytes and closes before the open below.
    std::ofstream(path, std::ios::binary) << std::string(1000, 'i');
    const std::string windowsPath = WindowsPath(path);

    CFile file;
    ASSERT_TRUE(file.Open(windowsPath.c_str(), CFILE_READ_ONLY).IsntError());
    uint64_t size = 0;
    EXPECT_TRUE(file.GetSize(&size).IsntError());
    EXPECT_EQ(size, 1000u);

    std::vector<uint8_t> buffer(512, 0xAA);
    uint32_t moved = 0;
    // A 512-byte read at offset 900 moves only 100 bytes (1000 - 900). The other 412 bytes of the
    // buffer come back zeroed instead of keeping their 0xAA fill.
    EXPECT_TRUE(file.Read(buffer.data(), 900, 512, &moved).IsntError());
    EXPECT_EQ(moved, 100u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 100), std::string(100, 'i'));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 100, buffer.end()), std::vector<uint8_t>(412, 0));
    // A read that starts exactly at the end moves nothing and fails with STATUS_END_OF_FILE,
    // rather than succeeding with zero bytes.
    EXPECT_EQ(file.Read(buffer.data(), 1000, 512), CErrorState(eQvtError_FileRead, Status(Nt::STATUS_END_OF_FILE)));
    // The read-only open refuses Write and Flush with the host's access-denied status.
    EXPECT_EQ(file.Write("x", 0, 1), CErrorState(eQvtError_FileWrite, Status(Nt::STATUS_ACCESS_DENIED)));
    EXPECT_EQ(file.Flush(), CErrorState(eQvtError_FileWrite, Status(Nt::STATUS_ACCESS_DENIED)));

    // What the driver never does to a file.
    uint64_t index = 0;
    // These calls all answer eQvtError_FeatureUnavailable, and the size afterwards shows they left
    // the file untouched.
    for (const CErrorState& result : {file.SetLength(10), file.GetFileIndex(&index), file.SetCompression(true),
                                      file.Delete(windowsPath.c_str()),
                                      file.Move(windowsPath.c_str(), "Z:\\elsewhere")})
        EXPECT_EQ(result, CErrorState(eQvtError_FeatureUnavailable));
    EXPECT_TRUE(file.GetSize(&size).IsntError());
    EXPECT_EQ(size, 1000u);
    EXPECT_TRUE(file.Close().IsntError());
    EXPECT_FALSE(file.IsOpened());
    EXPECT_EQ(file.GetPath(), windowsPath);

    // Flags 0 open for writing, so the 3-byte write at offset 1000 grows the file to 1003.
    ASSERT_TRUE(file.Open(windowsPath.c_str(), 0).IsntError());
    EXPECT_TRUE(file.Write("abc", 1000, 3).IsntError());
    EXPECT_TRUE(file.Flush().IsntError());
    // The first following WriteFile is cut to 2 bytes. The short write fails with
    // STATUS_DISK_FULL, yet the 2 bytes stay written: 1003 + 2 = 1005.
    Nt::Host::ShortenNthTransfer(Nt::Host::ECall::WriteFile, 1, 2);
    EXPECT_EQ(file.Write("def", 1003, 3), CErrorState(eQvtError_FileWrite, Status(Nt::STATUS_DISK_FULL)));
    EXPECT_TRUE(file.GetSize(&size).IsntError());
    EXPECT_EQ(size, 1005u);
}

// A plain open of a missing file fails with NAME_NOT_FOUND, while CFILE_OPEN_ALWAYS creates the
// file.
TEST_F(ImpFactoryNTTest, OpenAlwaysCreatesAMissingFileAndPlainOpenDoesNot)
{
    const std::string windowsPath = WindowsPath(HostPath("new.bin"));
    CFile file;
    EXPECT_EQ(file.Open(windowsPath.c_str(), 0),
              CErrorState(eQvtError_FileOpen, Status(Nt::STATUS_OBJECT_NAME_NOT_FOUND)));
    EXPECT_TRUE(file.Open(windowsPath.c_str(), CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS).IsntError());
    EXPECT_TRUE(file.Write("kept", 0, 4).IsntError());
    EXPECT_TRUE(file.Close().IsntError());
    // CFILE_CREATE_ALWAYS is not honoured: the file keeps its bytes.
    EXPECT_TRUE(file.Open(windowsPath.c_str(), CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS).IsntError());
    uint64_t size = 0;
    EXPECT_TRUE(file.GetSize(&size).IsntError());
    EXPECT_EQ(size, 4u);
}

TEST_F(ImpFactoryNTTest, ObjectsComeFromTheDriversNonPagedPool)
{
    // The factory is already created by the fixture; the extra call has to succeed without
    // replacing it.
    EXPECT_TRUE(CCommonImpFactoryNT::CreateInstance().IsntError());  // a second call does nothing
    const uint64_t before = Nt::Host::PoolUsage(kDriverPoolTag, Nt::NonPagedPool).blocks;
    {
        CMutex mutex;
        EXPECT_TRUE(mutex.IsntError());
        // The mutex's storage is counted under the driver's tag in the non-paged pool while the
        // mutex lives.
        EXPECT_GT(Nt::Host::PoolUsage(kDriverPoolTag, Nt::NonPagedPool).blocks, before);
    }
    // Failing the next pool allocation leaves the CFile constructed but in the
    // eQvtError_OutOfMemory state; the second arming does the same for CQvtThread.
    Nt::Host::FailNthPoolAllocation(1);
    CFile file;
    EXPECT_EQ(file.ErrorState(), CErrorState(eQvtError_OutOfMemory));
    Nt::Host::FailNthPoolAllocation(1);
    CQvtThread thread;
    EXPECT_EQ(thread.ErrorState(), CErrorState(eQvtError_OutOfMemory));
}

TEST_F(ImpFactoryNTTest, KernelServices)
{
    // A zero-byte request still returns a block. Only the 100-byte paged block counts in the paged
    // pool's bytes, and FreePool accepts nullptr.
    void* empty = AllocatePool(0, Nt::NonPagedPool);
    void* paged = AllocatePool(100, Nt::PagedPool);
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(paged, nullptr);
    EXPECT_EQ(Nt::Host::PoolUsage(kDriverPoolTag, Nt::PagedPool).bytes, 100u);
    FreePool(empty);
    FreePool(paged);
    FreePool(nullptr);

    // In manual mode kernel time moves only through AdvanceClock, so the delay below cannot end on
    // wall-clock time.
    CScopedClock clock(EClockMode::Manual);
    const uint64_t ticks = ReadTickCount64();
    const uint64_t milliseconds = GetSystemTickCount();
    std::atomic<bool> delayed{false};
    std::thread sleeper([&] {
        DelayMilliseconds(2000);
        delayed = true;
    });
    // The loop waits until the sleeper is parked in its timed wait, so the clock advances below
    // count against its deadline.
    while (Nt::Host::TimedWaiterCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Clock units are 100 ns, so 10000 make a millisecond. 1999 ms leaves the 2000 ms delay one
    // millisecond short.
    Nt::Host::AdvanceClock(1999 * 10000);
    // This real 20 ms pause gives a wrongly woken sleeper time to set the flag before it is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(delayed.load());
    Nt::Host::AdvanceClock(1 * 10000);
    sleeper.join();
    EXPECT_TRUE(delayed.load());
    EXPECT_EQ(ReadTickCount64() - ticks, 128u);  // 2000 ms of 15.625 ms ticks
    // A tolerance of 16 ms covers one 15.625 ms tick of rounding.
    EXPECT_NEAR(static_cast<double>(GetSystemTickCount() - milliseconds), 2000.0, 16.0);
}

// Part of the common layer's contract that every platform keeps, in the
// kernel's implementation: one case per row.
struct SSyncCase {
    // The name doubles as the generated test's name, so it must be a valid identifier and unique
    // across the rows.
    const char* name;
    std::function<void()> run;
};

// Without this overload, gtest would print the struct's raw bytes in failure messages.
void PrintTo(const SSyncCase& syncCase, std::ostream* os)
{
    *os << syncCase.name;
}

// Polls the host's count of blocked threads, so a release can be timed to happen after another
// thread is already waiting.
void AwaitWaitingThreads(uint32_t count)
{
    while (Nt::Host::WaitingThreadCount() < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The gate holds each task until it is set, so all tasks are queued before any of them runs. The
// mutex guards both vectors against the worker thread.
struct STaskLog {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<Nt::KPRIORITY> priorities;
    Nt::KEVENT gate;
};

// Tasks get nullptr as their context, so they reach the log through this pointer. Only the thread
// case sets it, and it clears it again afterwards.
STaskLog* gLog = nullptr;

// One instantiation per id gives distinct task functions. Each waits at the gate, then records its
// id and the priority it ran at.
template <int id>
void Task(void*)
{
    Nt::KeWaitForSingleObject(&gLog->gate, Nt::Executive, Nt::KernelMode, Nt::FALSE, nullptr);
    std::lock_guard lock(gLog->mutex);
    gLog->order.push_back(id);
    gLog->priorities.push_back(Nt::KeQueryPriorityThread(Nt::KeGetCurrentThread()));
}

const SSyncCase kSyncCases[] = {
    {"SemaphoreWaitOfZeroAtCountZeroAnswersFalseAtOnce",
     [] {
         CSemaphore semaphore;
         // A zero time-out on an unreleased semaphore returns false without blocking.
         EXPECT_FALSE(semaphore.Wait(0));
     }},
    {"SemaphoreReleasedOnceGivesOneWaitWithoutLimit",
     [] {
         CSemaphore semaphore;
         EXPECT_TRUE(semaphore.Release(1));
         EXPECT_TRUE(semaphore.Wait(kWaitForever));
         EXPECT_FALSE(semaphore.Wait(0));
     }},
    {"SemaphoreTimesOutOnTheKernelClock",
     [] {
         CScopedClock clock(EClockMode::Manual);
         CSemaphore semaphore;
         std::atomic<int> result{-1};
         // The result stays -1 until Wait returns; 0 means it timed out.
         std::thread waiter([&] { result = semaphore.Wait(1000); });
         while (Nt::Host::TimedWaiterCount() == 0)
             std::this_thread::sleep_for(std::chrono::milliseconds(1));
         // Exactly 1000 ms in 100-ns units reaches the deadline, and the waiter returns false.
         Nt::Host::AdvanceClock(1000 * 10000);
         waiter.join();
         EXPECT_EQ(result.load(), 0);
     }},
    {"MutexTakenTwiceAndReleasedTwiceIsFreeAndBlocksOthersUntilThen",
     [] {
         CMutex mutex;
         EXPECT_TRUE(mutex.Wait(kWaitForever));
         // The mutex is recursive. While it is held, the IRQL is raised to APC_LEVEL.
         EXPECT_TRUE(mutex.Wait(kWaitForever));
         EXPECT_EQ(Nt::KeGetCurrentIrql(), Nt::APC_LEVEL);
         std::atomic<bool> taken{false};
         std::thread other([&] {
             mutex.Wait(0);  // the time-out is ignored: it waits
             taken = true;
             mutex.Release();
         });
         // The first release must happen while the other thread is already blocked. Otherwise the
         // check that it has not taken the mutex would prove nothing.
         AwaitWaitingThreads(1);
         // One of the two acquisitions is still held, so the other thread stays blocked.
         EXPECT_TRUE(mutex.Release());
         EXPECT_FALSE(taken.load());
         EXPECT_TRUE(mutex.Release());
         EXPECT_EQ(Nt::KeGetCurrentIrql(), Nt::PASSIVE_LEVEL);
         other.join();
         EXPECT_TRUE(taken.load());
     }},
    {"MutexReleasedByANonOwnerAnswersFalse",
     [] {
         CMutex mutex;
         // A release without ownership returns false, both before any wait and from another
         // thread, and leaves the owner able to release.
         EXPECT_FALSE(mutex.Release());
         EXPECT_TRUE(mutex.Wait(kWaitForever));
         bool released = true;
         std::thread([&] { released = mutex.Release(); }).join();
         EXPECT_FALSE(released);
         EXPECT_TRUE(mutex.Release());
     }},
    {"SpinLockHoldsAtDispatchLevel",
     [] {
         CSpinLock lock;
         lock.Lock();
         EXPECT_EQ(Nt::KeGetCurrentIrql(), Nt::DISPATCH_LEVEL);
         lock.Unlock();
         EXPECT_EQ(Nt::KeGetCurrentIrql(), Nt::PASSIVE_LEVEL);
     }},
    {"ThreadRunsQueuedTasksInOrderAtPriority16AndRefusesAFourth",
     [] {
         STaskLog log;
         gLog = &log;
         // A notification event stays signalled once set, so all three tasks pass the gate.
         Nt::KeInitializeEvent(&log.gate, Nt::NotificationEvent, Nt::FALSE);
         CQvtThread thread;
         // After Start(3), three tasks are accepted while the first waits at the gate, and the
         // fourth answers eQvtError_OutOfMemory.
         ASSERT_TRUE(thread.Start(3).IsntError());
         EXPECT_TRUE(thread.IsRunning());
         EXPECT_TRUE(thread.QueueTask(Task<1>, nullptr).IsntError());
         EXPECT_TRUE(thread.QueueTask(Task<2>, nullptr).IsntError());
         EXPECT_TRUE(thread.QueueTask(Task<3>, nullptr).IsntError());
         EXPECT_EQ(thread.QueueTask(Task<4>, nullptr), CErrorState(eQvtError_OutOfMemory));
         Nt::KeSetEvent(&log.gate, 0, Nt::FALSE);
         thread.Stop();  // after every queued task
         EXPECT_FALSE(thread.IsRunning());
         EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3}));
         // LOW_REALTIME_PRIORITY is 16, the priority named in the case.
         EXPECT_EQ(log.priorities, (std::vector<Nt::KPRIORITY>(3, Nt::LOW_REALTIME_PRIORITY)));
         gLog = nullptr;
     }},
    {"ThreadThatCannotStartAnswersMinus99999AndStaysStopped",
     [] {
         CQvtThread thread;
         // Only the first CreateSystemThread is armed to fail. Start then reports
         // eQvtError_ThreadFailed carrying the status, and the retry succeeds.
         Nt::Host::FailNthCall(Nt::Host::ECall::CreateSystemThread, 1, Nt::STATUS_INSUFFICIENT_RESOURCES);
         EXPECT_EQ(thread.Start(8), CErrorState(eQvtError_ThreadFailed, Status(Nt::STATUS_INSUFFICIENT_RESOURCES)));
         EXPECT_FALSE(thread.IsRunning());
         EXPECT_TRUE(thread.Start(8).IsntError());
         thread.Stop();
     }},
    {"ThreadStoppedOrDestroyedWhileRunningClosesItsHandle",
     [] {
         // A running thread holds one handle. Both Stop and the destructor of a still-running
         // thread return the count to its starting value.
         const size_t handles = Nt::Host::OpenHandleCount();
         {
             CQvtThread thread;
             ASSERT_TRUE(thread.Start(1).IsntError());
             EXPECT_EQ(Nt::Host::OpenHandleCount(), handles + 1);
             thread.Stop();
             EXPECT_EQ(Nt::Host::OpenHandleCount(), handles);
             ASSERT_TRUE(thread.Start(1).IsntError());
         }
         EXPECT_EQ(Nt::Host::OpenHandleCount(), handles);
     }},
};

class SyncAndThreadTest : public test::DriverTest, public testing::WithParamInterface<SSyncCase> {};

TEST_P(SyncAndThreadTest, BehavesAsTheCommonLayerPromises)
{
    GetParam().run();
}

// The name generator turns each row's name into the test name.
INSTANTIATE_TEST_SUITE_P(KernelImplementation, SyncAndThreadTest, testing::ValuesIn(kSyncCases),
                         [](const testing::TestParamInfo<SSyncCase>& info) { return info.param.name; });

} // namespace
} // namespace Qvt
