/*
 * Implements events, semaphores, waits and the kernel clock on one process-wide mutex that guards
 * every object's signal state, every wait list and the clock. A waiter tests its object, runs its
 * thread's offer and notice, then links a stack wait block at the tail of the object's list and
 * sleeps. Signalling satisfies blocks from the head while the object stays signalled. Threads to
 * wake gather in a CWakeList that callers declare before the lock, so they are notified only after
 * the lock is let go. Every clock change wakes timed sleepers so they look at their deadline
 * again.
 */
#include "Platform/Kernel/Dispatcher.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <optional>
#include <set>
#include <utility>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/DispatcherInternal.h"
#include "Platform/Kernel/KernelClock.h"

namespace Nt {
namespace {

using std::chrono::steady_clock;
using Interval = std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>;  // 100 ns

// System time counts 100 ns from 1601-01-01; Unix time starts 11644473600 s later.
constexpr ULONGLONG kUnixEpochAsSystemTime = 11644473600ull * 10000000ull;

// The clock, guarded by the dispatcher lock. Interrupt time is
// base + (real time since baseReal) × speedup, or just base when manual.
struct SClock {
    // Real follows steady_clock one to one, Scaled multiplies real time by speedup, and Manual
    // moves only through AdvanceClock.
    Host::EClockMode mode = Host::EClockMode::Real;
    double speedup = 1.0;
    // Interrupt time at the moment baseReal was taken; SetClockMode and AdvanceClock rebase it.
    ULONGLONG base = 0;
    steady_clock::time_point baseReal = steady_clock::now();
    // The system time at interrupt time zero; KeQuerySystemTime and absolute time-outs add
    // interrupt time to it.
    ULONGLONG bootSystemTime = kUnixEpochAsSystemTime +
                               std::chrono::duration_cast<Interval>(std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    // Threads sleeping until a deadline, woken when the clock changes.
    std::set<KTHREAD*> timedSleepers;
    // Threads sleeping in any wait or delay.
    uint32_t sleepers = 0;
};

struct SDispatcher {
    std::mutex lock;
    SClock clock;
};

// Read on every wait that can block, without the dispatcher lock, so it is atomic.
std::atomic<const Host::SBlockingLock*> gBlockingLock{nullptr};

// The thread's notice before it first sleeps (Host::CBeforeBlocking).
struct SBeforeBlocking {
    void (*notice)(void*) = nullptr;
    void* context = nullptr;
};
// Reset to none by the waiter before the notice runs, so a notice runs at most once.
thread_local SBeforeBlocking tBeforeBlocking;

// The work kernel code left for the thread's next sleep
// (Host::OfferBeforeBlocking); one that is never done is dropped when the
// thread ends.
class COffer {
public:
    COffer() = default;
    ~COffer() { Drop(); }
    COffer(const COffer&) = delete;
    COffer& operator=(const COffer&) = delete;

    // A new offer drops the old one first, so the old drop runs before the new offer is stored.
    void Replace(void (*work)(void*), void (*drop)(void*), void* context)
    {
        Drop();
        mWork = work;
        mDrop = drop;
        mContext = context;
    }
    bool Pending() const { return mWork != nullptr; }
    // Runs the pending work; the thread holds no offer after.
    void Run()
    {
        // The offer is cleared before work runs, so work may leave a new offer with
        // OfferBeforeBlocking without that offer being dropped.
        void (*const work)(void*) = std::exchange(mWork, nullptr);
        mDrop = nullptr;
        work(std::exchange(mContext, nullptr));
    }

private:
    void Drop()
    {
        // Cleared before drop is called, so a drop that touches the offer finds none pending.
        void (*const drop)(void*) = std::exchange(mDrop, nullptr);
        mWork = nullptr;
        if (drop != nullptr)
            drop(std::exchange(mContext, nullptr));
    }

    void (*mWork)(void*) = nullptr;
    void (*mDrop)(void*) = nullptr;
    void* mContext = nullptr;
};
thread_local COffer tOffer;

// Gives up the blocking lock of the system above for the life of a wait.
class CBlockingRelease {
public:
    // mHeld is 0 when no lock is set or the thread did not hold it; the destructor then takes
    // nothing back.
    CBlockingRelease()
    {
        mLock = gBlockingLock.load(std::memory_order_acquire);
        mHeld = mLock != nullptr ? mLock->release() : 0;
    }
    ~CBlockingRelease()
    {
        if (mHeld != 0)
            mLock->reacquire(mHeld);
    }
    CBlockingRelease(const CBlockingRelease&) = delete;
    CBlockingRelease& operator=(const CBlockingRelease&) = delete;

private:
    const Host::SBlockingLock* mLock;
    uint32_t mHeld;
};

SDispatcher& Dispatcher()
{
    static SDispatcher* dispatcher = new SDispatcher;  // lives as long as any thread may wait
    return *dispatcher;
}

SClock& Clock()
{
    return Dispatcher().clock;
}

ULONGLONG NowLocked()
{
    const SClock& clock = Clock();
    if (clock.mode == Host::EClockMode::Manual)
        return clock.base;
    // Elapsed real time converted to 100 ns units.
    const auto real = std::chrono::duration_cast<Interval>(steady_clock::now() - clock.baseReal).count();
    if (clock.mode == Host::EClockMode::Real)
        return clock.base + static_cast<ULONGLONG>(real);
    // With base 1000, 50 units of real time and speedup 4, this reads 1000 + 200 = 1200.
    return clock.base + static_cast<ULONGLONG>(static_cast<double>(real) * clock.speedup);
}

// The real time at which interrupt time reaches `deadline`, for clocks that
// follow real time.
steady_clock::time_point RealDeadlineLocked(ULONGLONG deadline)
{
    const SClock& clock = Clock();
    // A deadline already reached gives 0, so the returned time is baseReal and the wait ends at
    // once.
    const double units = deadline > clock.base ? static_cast<double>(deadline - clock.base) : 0.0;
    const double real = clock.mode == Host::EClockMode::Scaled ? units / clock.speedup : units;
    // Far-off deadlines are capped: the sleeper checks again when it wakes.
    const double capped = real < 1e15 ? real : 1e15;
    return clock.baseReal + std::chrono::duration_cast<steady_clock::duration>(Interval(static_cast<LONGLONG>(capped)));
}

void WakeTimedSleepersLocked(detail::CWakeList& wakes)
{
    // Each woken thread sees it is still unsatisfied and, in WaitForObject's loop, compares its
    // deadline with the new time.
    for (KTHREAD* thread : Clock().timedSleepers)
        wakes.Add(*thread);
}

// The interrupt time at which a time-out ends.
ULONGLONG DeadlineLocked(const LARGE_INTEGER& timeout)
{
    const ULONGLONG now = NowLocked();
    if (timeout.QuadPart < 0) {
        // LLONG_MIN cannot be negated, so it stands for the longest wait. With now 500 and a
        // time-out of -100, the deadline is 600.
        const ULONGLONG relative = timeout.QuadPart == LLONG_MIN ? ULLONG_MAX : static_cast<ULONGLONG>(-timeout.QuadPart);
        // Saturates instead of wrapping past ULLONG_MAX.
        return relative > ULLONG_MAX - now ? ULLONG_MAX : now + relative;
    }
    // Absolute time-outs are system times: with now 500 and absolute boot+800, systemNow is
    // boot+500 and the deadline is 500+300 = 800. A time already past gives now, which times out
    // at once.
    const ULONGLONG systemNow = Clock().bootSystemTime + now;
    const ULONGLONG absolute = static_cast<ULONGLONG>(timeout.QuadPart);
    return absolute <= systemNow ? now : now + (absolute - systemNow);
}

// Sleeps until woken, or until interrupt time reaches `deadline` (0: none).
void SleepLocked(std::unique_lock<std::mutex>& lock, KTHREAD& self, ULONGLONG deadline)
{
    // Timed sleepers are listed so clock changes can wake them. A manual clock has no real-time
    // deadline, so such a sleeper waits only for a notify. The caller loops, because a wake may be
    // spurious or the clock may have moved.
    SClock& clock = Clock();
    ++clock.sleepers;
    if (deadline == 0) {
        self.wake.wait(lock);
    } else {
        clock.timedSleepers.insert(&self);
        if (clock.mode == Host::EClockMode::Manual)
            self.wake.wait(lock);
        else
            self.wake.wait_until(lock, RealDeadlineLocked(deadline));
        clock.timedSleepers.erase(&self);
    }
    --clock.sleepers;
}

bool IsSignaledLocked(const DISPATCHER_HEADER* header)
{
    return header->SignalState > 0;
}

void ConsumeLocked(DISPATCHER_HEADER* header)
{
    // The descriptor flag is masked out first. A notification event keeps its state, so it
    // releases every waiter; a synchronization event resets, so it releases one; a semaphore gives
    // one count per waiter.
    switch (header->Type & ~detail::kSignalsDescriptor) {
    case detail::kSynchronizationEvent:
        header->SignalState = 0;
        break;
    case detail::kSemaphore:
        --header->SignalState;
        break;
    default:
        break;
    }
}

// Appends at the tail, so the head is the longest waiter and waiters are served first come first
// served.
void LinkLocked(DISPATCHER_HEADER* header, KWAIT_BLOCK* block)
{
    block->prev = header->WaitListTail;
    block->next = nullptr;
    if (header->WaitListTail != nullptr)
        header->WaitListTail->next = block;
    else
        header->WaitListHead = block;
    header->WaitListTail = block;
}

// Works at either end of the list: a missing neighbour means the block was the head or the tail.
// Clearing the links leaves no stale pointers into a stack block.
void UnlinkLocked(DISPATCHER_HEADER* header, KWAIT_BLOCK* block)
{
    (block->prev != nullptr ? block->prev->next : header->WaitListHead) = block->next;
    (block->next != nullptr ? block->next->prev : header->WaitListTail) = block->prev;
    block->next = block->prev = nullptr;
}

// Satisfies waiters right after the store, so a setter never leaves a signalled object with
// waiters still queued.
LONG SetStateLocked(DISPATCHER_HEADER* header, LONG state, detail::CWakeList& wakes)
{
    const LONG previous = header->SignalState;
    header->SignalState = state;
    detail::SatisfyWaitersLocked(header, wakes);
    return previous;
}

} // namespace

namespace detail {

std::mutex& DispatcherLock()
{
    return Dispatcher().lock;
}

void InitializeHeader(DISPATCHER_HEADER* header, EDispatcherType type, LONG signalState)
{
    header->Type = type;
    header->SignalState = signalState;
    header->WaitListHead = nullptr;
    header->WaitListTail = nullptr;
}

// The first wakes sit in fixed slots and any further ones in mMore; mCount counts both.
CWakeList::~CWakeList()
{
    for (size_t i = 0; i < mCount && i < mFirst.size(); ++i)
        mFirst[i]->wake.notify_one();
    for (const std::shared_ptr<KTHREAD>& thread : mMore)
        thread->wake.notify_one();
}

void CWakeList::Add(KTHREAD& thread)
{
    // shared_from_this keeps each thread record alive until its notify, even if the woken thread
    // would end it first.
    if (mCount < mFirst.size())
        mFirst[mCount] = thread.shared_from_this();
    else
        mMore.push_back(thread.shared_from_this());
    ++mCount;
}

void SatisfyWaitersLocked(DISPATCHER_HEADER* header, CWakeList& wakes)
{
    // A semaphore at 2 with three waiters releases two and leaves the third queued at count 0. A
    // notification event stays at 1, so it empties the whole list.
    while (header->WaitListHead != nullptr && IsSignaledLocked(header)) {
        KWAIT_BLOCK* block = header->WaitListHead;
        ConsumeLocked(header);
        UnlinkLocked(header, block);
        block->satisfied = true;
        wakes.Add(*block->thread);
    }
}

NTSTATUS WaitForObject(DISPATCHER_HEADER* object, const LARGE_INTEGER* timeout, const char* call)
{
    KTHREAD& self = CurrentKThread();
    // A delay has no object, so it always counts as blocking, even with a zero interval. Only a
    // zero time-out on an object is a mere test.
    const bool canBlock = timeout == nullptr || timeout->QuadPart != 0 || object == nullptr;
    if (canBlock) {
        // A test that cannot block is allowed at DISPATCH_LEVEL but not above it.
        if (self.irql >= DISPATCH_LEVEL)
            StopKernel(IRQL_NOT_LESS_OR_EQUAL, "IRQL_NOT_LESS_OR_EQUAL", "%s that can block at IRQL %u", call,
                       self.irql);
    } else if (self.irql > DISPATCH_LEVEL) {
        StopKernel(IRQL_NOT_LESS_OR_EQUAL, "IRQL_NOT_LESS_OR_EQUAL", "%s at IRQL %u", call, self.irql);
    }

    // Taken back only once the dispatcher lock is let go.
    std::optional<CBlockingRelease> released;
    if (canBlock)
        released.emplace();
    std::unique_lock lock(DispatcherLock());
    // 0 marks no deadline for SleepLocked and for the loop below.
    const ULONGLONG deadline = timeout != nullptr ? DeadlineLocked(*timeout) : 0;
    for (;;) {
        // Checked again after each offer or notice, since either may signal the object.
        if (object != nullptr && IsSignaledLocked(object)) {
            ConsumeLocked(object);
            return STATUS_SUCCESS;
        }
        if (timeout != nullptr && deadline <= NowLocked())
            return STATUS_TIMEOUT;
        // The thread is about to sleep: the work left for it runs first,
        // then, when the object is still not signalled, its notice; the
        // object may have been signalled meanwhile. A wait that the thread's
        // own work ends is no sleep, and tells nobody.
        if (tOffer.Pending()) {
            lock.unlock();
            tOffer.Run();
            lock.lock();
            continue;
        }
        // With no notice pending, the thread goes on to sleep.
        const SBeforeBlocking before = std::exchange(tBeforeBlocking, {});
        if (before.notice == nullptr)
            break;
        lock.unlock();
        before.notice(before.context);
        lock.lock();
    }

    // The block lives on this stack. The wait returns only after SatisfyWaitersLocked has unlinked
    // it, or after the wait unlinks it on time-out.
    KWAIT_BLOCK block;
    block.thread = &self;
    if (object != nullptr)
        LinkLocked(object, &block);
    while (!block.satisfied) {
        // Looked at on every wake, since a clock change wakes timed sleepers without satisfying
        // them.
        if (deadline != 0 && NowLocked() >= deadline) {
            if (object != nullptr)
                UnlinkLocked(object, &block);
            return STATUS_TIMEOUT;
        }
        SleepLocked(lock, self, deadline);
    }
    return STATUS_SUCCESS;
}

} // namespace detail

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    detail::InitializeHeader(&event->Header,
                             type == NotificationEvent ? detail::kNotificationEvent : detail::kSynchronizationEvent,
                             state ? 1 : 0);
}

LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN)
{
    // A woken waiter may end the event's life at once: read it first.
    const bool signalsDescriptor = (event->Header.Type & detail::kSignalsDescriptor) != 0;
    LONG previous;
    {
        detail::CWakeList wakes;
        std::lock_guard lock(detail::DispatcherLock());
        // Waiters are notified when wakes is destroyed at the end of this scope, after the lock
        // guard has already let go.
        previous = SetStateLocked(&event->Header, 1, wakes);
    }
    // Runs after the dispatcher lock is let go.
    if (signalsDescriptor)
        detail::SignalDescriptor(event);
    return previous;
}

LONG KeResetEvent(PKEVENT event)
{
    std::lock_guard lock(detail::DispatcherLock());
    // Resetting wakes nobody, so no wait list is touched.
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

void KeClearEvent(PKEVENT event)
{
    KeResetEvent(event);
}

LONG KeReadStateEvent(PKEVENT event)
{
    std::lock_guard lock(detail::DispatcherLock());
    return event->Header.SignalState;
}

void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit)
{
    detail::InitializeHeader(&semaphore->Header, detail::kSemaphore, count);
    semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN)
{
    detail::CWakeList wakes;
    std::unique_lock lock(detail::DispatcherLock());
    const LONG previous = semaphore->Header.SignalState;
    // Comparing against the room left, Limit - previous, avoids overflowing previous + adjustment.
    // With limit 5, count 3 and adjustment 3, the room is 2, so this stops.
    if (adjustment < 0 || adjustment > semaphore->Limit - previous) {
        lock.unlock();
        StopKernel(KMODE_EXCEPTION_NOT_HANDLED, "SEMAPHORE_LIMIT_EXCEEDED",
                   "KeReleaseSemaphore by %d with count %d and limit %d", adjustment, previous, semaphore->Limit);
    }
    // wakes is declared before the lock, so waiters are notified after the lock is let go.
    return SetStateLocked(&semaphore->Header, previous + adjustment, wakes);
}

LONG KeReadStateSemaphore(PKSEMAPHORE semaphore)
{
    std::lock_guard lock(detail::DispatcherLock());
    return semaphore->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout)
{
    return detail::WaitForObject(static_cast<DISPATCHER_HEADER*>(object), timeout, "KeWaitForSingleObject");
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval)
{
    // Without an object the wait can only time out, so its status is not passed on.
    detail::WaitForObject(nullptr, interval, "KeDelayExecutionThread");
    return STATUS_SUCCESS;
}

void KeQueryTickCount(PLARGE_INTEGER tickCount)
{
    // Ticks are whole time increments of interrupt time, so they follow the kernel clock's mode.
    tickCount->QuadPart = static_cast<LONGLONG>(KeQueryInterruptTime() / kTimeIncrement);
}

ULONG KeQueryTimeIncrement()
{
    return kTimeIncrement;
}

ULONGLONG KeQueryInterruptTime()
{
    std::lock_guard lock(detail::DispatcherLock());
    return NowLocked();
}

void KeQuerySystemTime(PLARGE_INTEGER currentTime)
{
    std::lock_guard lock(detail::DispatcherLock());
    // System time moves with the kernel clock, so it is scaled or stepped like interrupt time.
    currentTime->QuadPart = static_cast<LONGLONG>(Clock().bootSystemTime + NowLocked());
}

} // namespace Nt

namespace Nt::Host {

void SetClockMode(EClockMode mode, double speedup)
{
    detail::CWakeList wakes;
    std::lock_guard lock(detail::DispatcherLock());
    SClock& clock = Clock();
    // The current reading becomes the new base, so switching modes makes interrupt time neither
    // jump nor go back.
    clock.base = NowLocked();
    clock.baseReal = steady_clock::now();
    clock.mode = mode;
    // The speedup is used only when Scaled; a speedup of zero or below falls back to 1.
    clock.speedup = mode == EClockMode::Scaled && speedup > 0 ? speedup : 1.0;
    // Sleepers wake to recompute their real-time deadline under the new mode.
    WakeTimedSleepersLocked(wakes);
}

EClockMode ClockMode()
{
    std::lock_guard lock(detail::DispatcherLock());
    return Clock().mode;
}

void AdvanceClock(ULONGLONG interval)
{
    detail::CWakeList wakes;
    std::lock_guard lock(detail::DispatcherLock());
    SClock& clock = Clock();
    // A clock that runs by itself has a base that NowLocked would add real time to, so stepping it
    // is refused.
    if (clock.mode != EClockMode::Manual)
        StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "CLOCK_NOT_MANUAL", "AdvanceClock on a clock that runs by itself");
    // Saturates at ULLONG_MAX.
    clock.base = interval > ULLONG_MAX - clock.base ? ULLONG_MAX : clock.base + interval;
    WakeTimedSleepersLocked(wakes);
}

uint32_t TimedWaiterCount()
{
    std::lock_guard lock(detail::DispatcherLock());
    return static_cast<uint32_t>(Clock().timedSleepers.size());
}

uint32_t WaitingThreadCount()
{
    std::lock_guard lock(detail::DispatcherLock());
    return Clock().sleepers;
}

void SetBlockingLock(const SBlockingLock* lock)
{
    gBlockingLock.store(lock, std::memory_order_release);
}

CBeforeBlocking::CBeforeBlocking(void (*notice)(void*), void* context)
{
    // A later CBeforeBlocking on the same thread replaces this notice. Either destructor leaves
    // the thread with no notice.
    tBeforeBlocking = {notice, context};
}

CBeforeBlocking::~CBeforeBlocking()
{
    tBeforeBlocking = {};
}

void OfferBeforeBlocking(void (*work)(void*), void (*drop)(void*), void* context)
{
    // Any IRQL: storing the offer takes no lock and cannot block.
    tOffer.Replace(work, drop, context);
}

} // namespace Nt::Host
