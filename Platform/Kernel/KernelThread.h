// Inside the stand-in: what the kernel keeps for every thread that calls it
// (system threads and host threads alike), made on the thread's first call.
// Not for driver code, which sees only PKTHREAD. The record is shared: a
// thread that satisfies another's wait holds it until it has woken the
// waiter after letting the dispatcher lock go, even if the waiter has
// returned and ended meanwhile.
#pragma once

#include <condition_variable>
#include <memory>

#include "Platform/Kernel/Irql.h"

namespace Nt {

class CThreadObject;

struct KTHREAD : std::enable_shared_from_this<KTHREAD> {
    KIRQL irql = PASSIVE_LEVEL;
    KPRIORITY priority = 8;
    // Whether the scheduler runs the thread ahead of the normal ones since
    // it entered the real-time range, and its nice value before.
    bool schedulerRaised = false;
    int niceBeforeRaise = 0;
    // The thread's waits sleep on this with the dispatcher lock.
    std::condition_variable wake;
    // Set on threads made by PsCreateSystemThread.
    std::shared_ptr<CThreadObject> systemThread;
};

KTHREAD& CurrentKThread();

// Stops the kernel when the current thread runs at dispatch level or above:
// `call` may block or touch pageable memory.
void RequireBelowDispatch(const char* call);

} // namespace Nt
