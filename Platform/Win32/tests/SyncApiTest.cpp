/*
 * Checks the mutex, semaphore, thread-handle and last-error calls, using real std::thread workers
 * to act as other owners and waiters. Each test makes its own objects, mostly held by
 * CScopedHandle so the handles close when the test ends. Mutex ownership, recursion counts and
 * abandonment belong to the thread that waited, so the tests wait on one thread and release or end
 * on another. Order between threads is fixed by joins or by spinning on an atomic flag, and timing
 * by short sleeps or timeouts of 10 to 30 ms. The file ends with checks that the last error is
 * kept per thread and with rows of the errno-to-Win32 table.
 */
#include "Platform/Win32/SyncApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Base/LastError.h"
#include "Platform/Win32/ThreadApi.h"
#include "Platform/Win32/tests/Win32TestSupport.h"

namespace Qvt::Win32 {
namespace {

using test::CScopedHandle;

TEST(Mutex, IsRecursiveForItsOwnerAndExcludesOthers)
{
    CScopedHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    ASSERT_NE(mutex.Get(), nullptr);
    EXPECT_EQ(WaitForSingleObjectEx(mutex.Get(), INFINITE, FALSE), WAIT_OBJECT_0);
    // The owner's second wait returns at once and raises the recursion count to two.
    EXPECT_EQ(WaitForSingleObjectEx(mutex.Get(), 0, FALSE), WAIT_OBJECT_0);

    DWORD otherWait = 0;
    // A second thread waits 20 ms and times out, since ownership belongs to the main thread.
    std::thread([&] { otherWait = WaitForSingleObjectEx(mutex.Get(), 20, FALSE); }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT);

    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    std::thread([&] { otherWait = WaitForSingleObjectEx(mutex.Get(), 0, FALSE); }).join();
    // One release of the two acquisitions leaves the count at one, so others are still shut out.
    EXPECT_EQ(otherWait, WAIT_TIMEOUT) << "still held once";

    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    // Once the count reaches zero, a further release fails with ERROR_NOT_OWNER.
    EXPECT_FALSE(ReleaseMutex(mutex.Get()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(Mutex, ReleaseByAnotherThreadFails)
{
    // Creating the mutex with TRUE makes the main thread its owner, so a release from the worker
    // thread is refused.
    CScopedHandle mutex(CreateMutexA(nullptr, TRUE, nullptr));
    BOOL released = TRUE;
    DWORD error = 0;
    std::thread([&] {
        released = ReleaseMutex(mutex.Get());
        error = GetLastError();
    }).join();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
}

TEST(Mutex, AThreadEndingWhileHoldingItLeavesItAbandoned)
{
    CScopedHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    // The worker takes the mutex twice and ends without releasing it, which abandons the mutex.
    std::thread([&] {
        WaitForSingleObjectEx(mutex.Get(), INFINITE, FALSE);
        WaitForSingleObjectEx(mutex.Get(), INFINITE, FALSE);
    }).join();
    // The next waiter receives WAIT_ABANDONED and ownership with a count of one, not the two the
    // ended thread held. A single release therefore frees it.
    EXPECT_EQ(WaitForSingleObjectEx(mutex.Get(), 1000, FALSE), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    EXPECT_FALSE(ReleaseMutex(mutex.Get())) << "abandonment leaves a count of one";
    EXPECT_EQ(WaitForSingleObjectEx(mutex.Get(), 0, FALSE), WAIT_OBJECT_0) << "reported once";
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
}

TEST(Mutex, AWaiterBlockedOnTheOwnerGetsItWhenTheOwnerEnds)
{
    CScopedHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    std::atomic<bool> held{false};
    std::thread owner([&] {
        WaitForSingleObjectEx(mutex.Get(), INFINITE, FALSE);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // The main thread spins until the owner holds the mutex, so its blocking wait below starts
    // while the mutex is owned. It then wakes when the owner ends after 20 ms without releasing.
    while (!held)
        std::this_thread::yield();
    EXPECT_EQ(WaitForSingleObjectEx(mutex.Get(), INFINITE, FALSE), WAIT_ABANDONED);
    owner.join();
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
}

TEST(Mutex, ClosingTheHandleWhileAThreadOwnsItIsSafe)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    // The worker owns the mutex when it closes the only handle. Afterwards the main thread's wait
    // on that value fails with ERROR_INVALID_HANDLE.
    std::thread([&] {
        WaitForSingleObjectEx(mutex, INFINITE, FALSE);
        CloseHandle(mutex);
    }).join();
    EXPECT_EQ(WaitForSingleObjectEx(mutex, 0, FALSE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Semaphore, CountsFromZeroToItsMaximum)
{
    CScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 3, nullptr));
    ASSERT_NE(semaphore.Get(), nullptr);
    EXPECT_EQ(WaitForSingleObjectEx(semaphore.Get(), 0, FALSE), WAIT_TIMEOUT);
    LONG previous = -1;
    // The count goes from 0 to 2, and `previous` receives the count before the release.
    EXPECT_TRUE(ReleaseSemaphore(semaphore.Get(), 2, &previous));
    EXPECT_EQ(previous, 0);
    // Adding 2 more would make 4, which is above the maximum of 3. The call fails, and the count
    // stays at 2, as the next release's `previous` shows.
    EXPECT_FALSE(ReleaseSemaphore(semaphore.Get(), 2, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_TRUE(ReleaseSemaphore(semaphore.Get(), 1, &previous));
    EXPECT_EQ(previous, 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForSingleObjectEx(semaphore.Get(), 0, FALSE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObjectEx(semaphore.Get(), 10, FALSE), WAIT_TIMEOUT);

    // A release count of 0 is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(ReleaseSemaphore(semaphore.Get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Semaphore, TheLargestMaximumTakesItsFullCount)
{
    CScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr));
    // The whole maximum of 0x7FFFFFFF is accepted in a single release; one more post would pass
    // the maximum.
    EXPECT_TRUE(ReleaseSemaphore(semaphore.Get(), 0x7FFFFFFF, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(semaphore.Get(), 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
}

TEST(Semaphore, AReleaseWakesAWaiter)
{
    CScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    DWORD waited = WAIT_FAILED;
    std::thread waiter([&] { waited = WaitForSingleObjectEx(semaphore.Get(), INFINITE, FALSE); });
    // The waiter may or may not be blocked when this release happens. Either way it takes the
    // count and gets WAIT_OBJECT_0.
    EXPECT_TRUE(ReleaseSemaphore(semaphore.Get(), 1, nullptr));
    waiter.join();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
}

TEST(Semaphore, BadCreationArguments)
{
    const struct {
        LONG initial, maximum;
    } cases[] = {{0, 0}, {-1, 5}, {6, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // Named semaphores are refused with ERROR_NOT_SUPPORTED.
    EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Thread, AWaitOnItsHandleReturnsOnceItHasEnded)
{
    // Static, because the body is a captureless lambda converted to the function pointer
    // _beginthreadex needs. It is reset because a static keeps its value across repeated runs of
    // the test.
    static std::atomic<int> ran{0};
    ran = 0;
    auto body = [](void* arg) -> unsigned {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ran = *static_cast<int*>(arg);
        return 0;
    };
    int value = 7;
    CScopedHandle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, body, &value, 0, nullptr)));
    ASSERT_NE(thread.Get(), nullptr);
    // The body sleeps 30 ms, so a zero-timeout wait right after the start still sees the thread
    // running.
    EXPECT_EQ(WaitForSingleObjectEx(thread.Get(), 0, FALSE), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObjectEx(thread.Get(), INFINITE, FALSE), WAIT_OBJECT_0);
    EXPECT_EQ(ran.load(), 7);
    // An ended thread's handle stays signaled for every later wait.
    EXPECT_EQ(WaitForSingleObjectEx(thread.Get(), 0, FALSE), WAIT_OBJECT_0);
}

TEST(Thread, AHandleClosedEarlyLetsTheThreadFinish)
{
    static std::atomic<bool> done{false};
    done = false;
    auto body = [](void*) -> unsigned {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        done = true;
        return 0;
    };
    const uintptr_t thread = _beginthreadex(nullptr, 0, body, nullptr, 0, nullptr);
    ASSERT_NE(thread, 0u);
    EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(thread)));
    // Closing the handle does not stop the thread. The loop waits for the body's write so the test
    // does not end first.
    while (!done)
        std::this_thread::yield();
}

TEST(LastError, IsKeptPerThread)
{
    SetLastError(5);
    DWORD seen = 1;
    std::thread([&] {
        seen = GetLastError();
        SetLastError(6);
    }).join();
    // A new thread starts with a last error of 0, and its own SetLastError(6) does not reach the
    // main thread.
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(LastError, ErrnoTableMainRows)
{
    const struct {
        int error;
        DWORD win32;
    } rows[] = {
        {0, 0},           {ENOENT, 2},        {ENOTDIR, 3}, {EACCES, 5},  {EPERM, 5},
        {EEXIST, 80},     {ENOSPC, 112},      {EROFS, 19},  {ENAMETOOLONG, 206},
        {EXDEV, 17},      {EINVAL, 87},       {EIO, 1117},  {EBADF, 6},   {EHWPOISON, ERROR_GEN_FAILURE},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Win32ErrorFromErrno(row.error), row.win32) << row.error;
}

} // namespace
} // namespace Qvt::Win32
