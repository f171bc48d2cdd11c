/*
 * Checks the sync primitives with the Win32 factory alive. CMutex is recursive, makes other
 * threads time out, and counts as obtained once its holder thread ends. CSemaphore starts at zero
 * and has a ceiling. CSpinLock keeps two threads' increments apart.
 */
#include "Shared/Common/QvtSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Shared/Common/QvtWin32/tests/PlatformTestSupport.h"

namespace Qvt {
namespace {

class SyncTest : public test::PlatformTest {};

TEST_F(SyncTest, MutexIsRecursiveTimesOutForOthersAndCountsAbandonedAsObtained)
{
    CMutex mutex;
    ASSERT_TRUE(mutex.IsntError());
    EXPECT_TRUE(mutex.Wait(kWaitForever));
    // A second wait by the holding thread succeeds at once, so two releases are owed, and a third
    // finds the mutex no longer held.
    EXPECT_TRUE(mutex.Wait(0));
    bool other = true;
    std::thread([&] { other = mutex.Wait(20); }).join();
    EXPECT_FALSE(other);
    EXPECT_TRUE(mutex.Release());
    EXPECT_TRUE(mutex.Release());
    EXPECT_FALSE(mutex.Release());

    // The thread ends still owning the mutex; the next wait must still succeed.
    std::thread([&] { mutex.Wait(kWaitForever); }).join();  // ends holding it
    EXPECT_TRUE(mutex.Wait(1000));
    EXPECT_TRUE(mutex.Release());
}

TEST_F(SyncTest, SemaphoreStartsAtZeroAndCounts)
{
    CSemaphore semaphore;
    ASSERT_TRUE(semaphore.IsntError());
    EXPECT_FALSE(semaphore.Wait(0));
    EXPECT_TRUE(semaphore.Release(2));
    EXPECT_TRUE(semaphore.Wait(0));
    EXPECT_TRUE(semaphore.Wait(kWaitForever));
    EXPECT_FALSE(semaphore.Wait(10));
    // The count is back to zero here, so this release reaches the ceiling and one more is refused.
    EXPECT_TRUE(semaphore.Release(0x7FFFFFFF));
    EXPECT_FALSE(semaphore.Release(1));
}

TEST_F(SyncTest, SpinLockExcludesOtherThreads)
{
    CSpinLock lock;
    ASSERT_TRUE(lock.IsntError());
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            lock.Lock();
            // A plain read-modify-write, so the total of 20000 only holds if the lock keeps the
            // threads apart.
            counter = counter + 1;
            lock.Unlock();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
}

} // namespace
} // namespace Qvt
