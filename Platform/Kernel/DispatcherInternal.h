// Inside the stand-in: the dispatcher lock and the wait machinery that events,
// semaphores, thread objects and delays share. One lock guards the state and
// wait list of every dispatcher object and the clock, as the platform's
// dispatcher database lock does; a waiting thread sleeps on its own condition
// variable (KTHREAD::wake) and is woken by whoever satisfies its wait block.
// The waker marks the block satisfied under the lock and wakes the thread
// only after letting the lock go (CWakeList), so the woken thread finds the
// lock free instead of sleeping again at once on it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/KernelThread.h"

namespace Nt {

// One thread waiting on one object, on the waiting thread's stack.
struct KWAIT_BLOCK {
    KWAIT_BLOCK* next = nullptr;
    KWAIT_BLOCK* prev = nullptr;
    KTHREAD* thread = nullptr;
    bool satisfied = false;
};

namespace detail {

enum EDispatcherType : UCHAR {
    kNotificationEvent,
    kSynchronizationEvent,
    kSemaphore,
    kThread, // signalled once the thread has ended
};

// Marks an event whose every KeSetEvent also signals the descriptor of the
// user event behind it (UserEvent.h).
inline constexpr UCHAR kSignalsDescriptor = 0x80;
void SignalDescriptor(PKEVENT event);

std::mutex& DispatcherLock();

// The threads a change of state under the dispatcher lock has released,
// woken when the list goes. Declared before the lock's guard, so that the
// guard lets the lock go first. Holds each thread's record until then.
class CWakeList {
public:
    CWakeList() = default;
    ~CWakeList();
    CWakeList(const CWakeList&) = delete;
    CWakeList& operator=(const CWakeList&) = delete;

    void Add(KTHREAD& thread);

private:
    // One waiter is the common case: no allocation for the first few.
    std::array<std::shared_ptr<KTHREAD>, 4> mFirst;
    std::vector<std::shared_ptr<KTHREAD>> mMore;
    size_t mCount = 0;
};

void InitializeHeader(DISPATCHER_HEADER* header, EDispatcherType type, LONG signalState);

// After a change of the object's state, under the lock: satisfies waiters
// while the object is signalled, each taking what it consumes, and adds
// them to `wakes`.
void SatisfyWaitersLocked(DISPATCHER_HEADER* header, CWakeList& wakes);

// The wait behind KeWaitForSingleObject (object set) and KeDelayExecutionThread
// (object null, time-out set). `call` names the caller in a stop message.
NTSTATUS WaitForObject(DISPATCHER_HEADER* object, const LARGE_INTEGER* timeout, const char* call);

} // namespace detail
} // namespace Nt
