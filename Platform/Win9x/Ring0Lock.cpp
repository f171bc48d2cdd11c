#include "Platform/Win9x/Ring0Lock.h"

#include <mutex>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Dispatcher.h"

namespace W9x {
namespace {

std::mutex& Lock()
{
    static std::mutex* lock = new std::mutex; // lives as long as any thread may run driver code
    return *lock;
}

thread_local uint32_t tLevels = 0;

// The kernel stand-in's waits and delays give the lock up while they block.
constexpr Nt::Host::SBlockingLock kBlockingLock = {&ReleaseRing0, &ReacquireRing0};

} // namespace

void EnterRing0()
{
    // A function-local static, so the seam is set once, on the first EnterRing0 of any thread.
    static const bool seamSet = (Nt::Host::SetBlockingLock(&kBlockingLock), true);
    (void)seamSet;
    if (tLevels == 0)
        Lock().lock();
    ++tLevels;
}

void LeaveRing0()
{
    // A Leave at depth zero stops the kernel before the count could wrap below zero.
    if (tLevels == 0)
        Nt::StopKernel(Nt::DRIVER_VERIFIER_DETECTED_VIOLATION, "RING0_LOCK_NOT_HELD",
                       "the ring-0 lock left by a thread that does not hold it");
    if (--tLevels == 0)
        Lock().unlock();
}

bool Ring0Held()
{
    return tLevels != 0;
}

uint32_t ReleaseRing0()
{
    const uint32_t levels = tLevels;
    if (levels != 0) {
        tLevels = 0;
        Lock().unlock();
    }
    return levels;
}

void ReacquireRing0(uint32_t levels)
{
    if (levels == 0)
        return;
    Lock().lock();
    // The saved depth is restored, so the caller's pending LeaveRing0 calls still balance.
    tLevels = levels;
}

void RequireRing0(const char* service)
{
    if (tLevels == 0)
        Nt::StopKernel(Nt::DRIVER_VERIFIER_DETECTED_VIOLATION, "RING0_LOCK_NOT_HELD",
                       "%s called without the ring-0 lock", service);
}

} // namespace W9x
