// Unnamed events and the wait on several of them.
#include "Platform/Win32/EventApi.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FailureSeam.h"
#include "Platform/Win32/SyncApi.h"
#include "Platform/Win32/tests/Win32TestSupport.h"

namespace Qvt::Win32 {
namespace {

using test::CScopedHandle;

// Fails any test that leaves handles open: SetUp records OpenHandleCount and TearDown expects the
// same count, so every handle a test creates must be closed before the test body ends.
class Event : public testing::Test {
protected:
    void SetUp() override { mHandlesAtStart = OpenHandleCount(); }
    void TearDown() override { EXPECT_EQ(OpenHandleCount(), mHandlesAtStart); }

private:
    size_t mHandlesAtStart = 0;
};

TEST_F(Event, AManualResetEventStaysSignalledUntilReset)
{
    CScopedHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_NE(event.Get(), nullptr);
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event.Get()));
    // A second set and, further down, a second reset both succeed; the state is a flag, not a
    // count.
    EXPECT_TRUE(SetEvent(event.Get()));
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
    // An INFINITE wait on a signalled manual-reset event returns at once and leaves the event set;
    // only the ResetEvent that follows makes the next poll time out.
    EXPECT_EQ(WaitForSingleObject(event.Get(), INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event.Get()));
    EXPECT_TRUE(ResetEvent(event.Get()));
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);

    CScopedHandle initiallySet(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(initiallySet.Get(), 0), WAIT_OBJECT_0);
}

TEST_F(Event, AnAutoResetEventLetsOneWaitThrough)
{
    CScopedHandle event(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    EXPECT_TRUE(SetEvent(event.Get())) << "setting a set event changes nothing";
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT) << "consumed once";

    // Of two waiting threads, one set lets exactly one through.
    std::vector<DWORD> results(2);
    // Both waiters time out after 300 ms. The 50 ms sleep gives them time to block before the
    // single set, so exactly one should be woken and the other time out.
    std::vector<std::thread> waiters;
    for (DWORD& result : results)
        waiters.emplace_back([&] { result = WaitForSingleObject(event.Get(), 300); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(SetEvent(event.Get()));
    for (std::thread& waiter : waiters)
        waiter.join();
    // The results are counted rather than indexed, because which thread wins is not fixed.
    EXPECT_EQ((results[0] == WAIT_OBJECT_0) + (results[1] == WAIT_OBJECT_0), 1);
    EXPECT_EQ((results[0] == WAIT_TIMEOUT) + (results[1] == WAIT_TIMEOUT), 1);
}

TEST_F(Event, WaitingForSeveralTheLowestSignalledIndexWins)
{
    CScopedHandle events[4] = {CScopedHandle(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
                               CScopedHandle(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
                               CScopedHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
                               CScopedHandle(CreateEventA(nullptr, FALSE, FALSE, nullptr))};
    const HANDLE handles[4] = {events[0].Get(), events[1].Get(), events[2].Get(), events[3].Get()};
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 0), WAIT_TIMEOUT);

    // Index 3 is set before index 1, so the result follows index order and not the order of the
    // sets.
    SetEvent(handles[3]);
    SetEvent(handles[1]);
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    // Events 1 and 3 are auto-reset, so each wait consumes only the one it reports.
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 3) << "only 1 was reset";
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 0), WAIT_TIMEOUT);

    SetEvent(handles[2]);
    // Index 2 is manual reset, so repeated waits keep returning it; the reset below is needed, or
    // the final timed wait could not time out.
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 0), WAIT_OBJECT_0 + 2) << "manual reset";
    ResetEvent(handles[2]);

    // A set from another thread wakes the wait.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(handles[0]);
    });
    // The 5 s bound against a 10 s timeout shows that the set woke the wait, not the timeout.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 10000), WAIT_OBJECT_0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    setter.join();

    const auto timed = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 60), WAIT_TIMEOUT);
    // A wait that times out must not return early: at least the full 60 ms pass.
    EXPECT_GE(std::chrono::steady_clock::now() - timed, std::chrono::milliseconds(60));
}

TEST_F(Event, RefusedWaitsAndNames)
{
    CScopedHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    CScopedHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    const HANDLE mixed[2] = {event.Get(), mutex.Get()};
    const HANDLE closed[2] = {event.Get(), reinterpret_cast<HANDLE>(0x7FFFFFF0)};
    const std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event.Get());
    // Rows: zero handles, or more than MAXIMUM_WAIT_OBJECTS, are a bad parameter; a mutex among
    // the handles, or waitAll even with the event alone, is unsupported; a handle value that names
    // nothing is invalid.
    const struct {
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
        DWORD error;
    } cases[] = {
        {0, mixed, FALSE, ERROR_INVALID_PARAMETER},
        {MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), FALSE, ERROR_INVALID_PARAMETER},
        {2, mixed, FALSE, ERROR_NOT_SUPPORTED},
        {1, mixed, TRUE, ERROR_NOT_SUPPORTED},
        {2, closed, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "Named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(SetEvent(mutex.Get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Each call is expected to fail with the error armed by FailNextCallForTesting. The wait uses
    // only the event, a call that would otherwise succeed, so its failure can come only from the
    // injection.
    for (EWin32Call call : {EWin32Call::CreateEventA, EWin32Call::SetEvent, EWin32Call::ResetEvent,
                            EWin32Call::WaitForMultipleObjects}) {
        FailNextCallForTesting(call, ERROR_NOT_ENOUGH_MEMORY);
        // Cleared so that the checked error can only have come from the failed call.
        SetLastError(0);
        switch (call) {
        case EWin32Call::CreateEventA:
            EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
            break;
        case EWin32Call::SetEvent:
            EXPECT_FALSE(SetEvent(event.Get()));
            break;
        case EWin32Call::ResetEvent:
            EXPECT_FALSE(ResetEvent(event.Get()));
            break;
        default:
            EXPECT_EQ(WaitForMultipleObjects(1, mixed, FALSE, 0), WAIT_FAILED);
            break;
        }
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    }
}

// The descriptor another process is given stands for the event: a write to
// it sets the event, and a set event polls readable.
TEST_F(Event, TheDescriptorIsTheEvent)
{
    CScopedHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    const int fd = EventDescriptor(event.Get());
    ASSERT_GE(fd, 0);
    // A write of a 64-bit count of one sets the event from outside the handle calls.
    const uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), 8);
    // The wait consumes the auto-reset signal; the SetEvent after it sets the event again so that
    // poll can see it.
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
    SetEvent(event.Get());
    pollfd readable = {fd, POLLIN, 0};
    // With a zero timeout, poll returns 1 only if the descriptor is readable at that moment.
    EXPECT_EQ(::poll(&readable, 1, 0), 1);

    CScopedHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    // Only events have a descriptor: a mutex gives -1 and ERROR_INVALID_HANDLE.
    EXPECT_EQ(EventDescriptor(mutex.Get()), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
} // namespace Qvt::Win32
