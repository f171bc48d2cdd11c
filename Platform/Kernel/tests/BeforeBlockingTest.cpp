// A thread's notice before it first sleeps in a kernel wait: it runs once,
// only where the thread would sleep, outside the dispatcher's lock, and the
// wait then looks at its object again. Work offered to a thread runs the
// same way, before the notice, or is dropped.
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Kernel/Dispatcher.h"

namespace Nt {
namespace {

struct SNoticed {
    KEVENT* signal = nullptr; // set by the notice, when given
    int count = 0;
};

void Notice(void* context)
{
    auto& noticed = *static_cast<SNoticed*>(context);
    ++noticed.count;
    if (noticed.signal != nullptr)
        KeSetEvent(noticed.signal, 0, FALSE); // takes the dispatcher's lock
}

TEST(BeforeBlockingTest, TheNoticeRunsOnceAndOnlyWhereTheThreadWouldSleep)
{
    LARGE_INTEGER zero{};
    LARGE_INTEGER brief;
    brief.QuadPart = -10000; // 1 ms
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    SNoticed noticed;
    {
        const Host::CBeforeBlocking before(Notice, &noticed);
        // A test of the state, and a signalled object, never sleep.
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
        KeSetEvent(&event, 0, FALSE);
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(noticed.count, 0);
        // The first wait that would sleep: the notice, then the time-out.
        KeResetEvent(&event);
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &brief), STATUS_TIMEOUT);
        EXPECT_EQ(noticed.count, 1);
        // Once only.
        EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &brief), STATUS_SUCCESS);
        EXPECT_EQ(noticed.count, 1);
    }
    // A notice whose scope ended before it ran leaves nothing behind.
    SNoticed unused;
    { const Host::CBeforeBlocking ended(Notice, &unused); }
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &brief), STATUS_TIMEOUT);
    EXPECT_EQ(unused.count, 0);
}

TEST(BeforeBlockingTest, AWaitSatisfiedByItsNoticeDoesNotSleep)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    SNoticed noticed{&event};
    std::thread waiter([&] {
        const Host::CBeforeBlocking before(Notice, &noticed);
        // Without a limit: only the notice can signal the event.
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    });
    waiter.join();
    EXPECT_EQ(noticed.count, 1);
    EXPECT_EQ(KeReadStateEvent(&event), 0) << "the wait took the signal";
}

TEST(BeforeBlockingTest, ANoticeBelongsToTheThreadThatMadeIt)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    SNoticed noticed;
    const Host::CBeforeBlocking before(Notice, &noticed);
    std::thread other([&] {
        LARGE_INTEGER brief;
        brief.QuadPart = -10000;
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &brief), STATUS_TIMEOUT);
    });
    other.join();
    EXPECT_EQ(noticed.count, 0);
}

// What became of offered work: done, or dropped without being done.
struct SOffered {
    KEVENT* signal = nullptr; // set by the work, when given
    int done = 0;
    int dropped = 0;
};

void DoOffered(void* context)
{
    auto& offered = *static_cast<SOffered*>(context);
    ++offered.done;
    if (offered.signal != nullptr)
        KeSetEvent(offered.signal, 0, FALSE);
}

void DropOffered(void* context)
{
    ++static_cast<SOffered*>(context)->dropped;
}

// Offered work runs once where the thread would sleep, before the notice: a
// wait the work ends is no sleep and tells nobody; a wait it leaves
// unsatisfied runs the notice next.
TEST(BeforeBlockingTest, OfferedWorkRunsOnceWhereTheThreadWouldSleepBeforeItsNotice)
{
    for (const bool workSignals : {true, false}) {
        SCOPED_TRACE(workSignals ? "the work ends the wait" : "the notice ends the wait");
        KEVENT event;
        KeInitializeEvent(&event, SynchronizationEvent, FALSE);
        std::thread waiter([&] {
            LARGE_INTEGER zero{};
            SNoticed noticed;
            SOffered offered;
            (workSignals ? offered.signal : noticed.signal) = &event;
            int doneWhenNoticed = -1;
            struct SOrder {
                SNoticed* noticed;
                const SOffered* offered;
                int* doneWhenNoticed;
            } order{&noticed, &offered, &doneWhenNoticed};
            const Host::CBeforeBlocking before(
                [](void* context) {
                    auto& seen = *static_cast<SOrder*>(context);
                    *seen.doneWhenNoticed = seen.offered->done;
                    Notice(seen.noticed);
                },
                &order);
            Host::OfferBeforeBlocking(DoOffered, DropOffered, &offered);
            EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
            EXPECT_EQ(offered.done, 0) << "a test of the state never sleeps";
            EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
            EXPECT_EQ(offered.done, 1);
            EXPECT_EQ(offered.dropped, 0);
            EXPECT_EQ(noticed.count, workSignals ? 0 : 1);
            if (!workSignals) {
                EXPECT_EQ(doneWhenNoticed, 1) << "the notice ran before the work";
            }
            // Once only.
            LARGE_INTEGER brief;
            brief.QuadPart = -10000;
            EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &brief), STATUS_SUCCESS);
            EXPECT_EQ(offered.done, 1);
        });
        waiter.join();
    }
}

TEST(BeforeBlockingTest, OfferedWorkReplacedOrLeftAtTheThreadsEndIsDropped)
{
    SOffered replaced;
    SOffered left;
    std::thread offerer([&] {
        Host::OfferBeforeBlocking(DoOffered, DropOffered, &replaced);
        Host::OfferBeforeBlocking(DoOffered, DropOffered, &left);
        EXPECT_EQ(replaced.dropped, 1);
    });
    offerer.join();
    EXPECT_EQ(replaced.done, 0);
    EXPECT_EQ(left.done, 0);
    EXPECT_EQ(left.dropped, 1);
}

} // namespace
} // namespace Nt
