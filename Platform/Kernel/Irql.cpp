#include "Platform/Kernel/Irql.h"

#include <memory>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/KernelThread.h"

namespace Nt {

namespace {

// Set when the calling thread's own reference to its record has gone: a
// plain flag, which outlives the thread's other thread-local objects.
thread_local bool tRecordReleased = false;

// A thread's own reference to its record, let go when the thread ends.
struct SThreadRecordHold {
    std::shared_ptr<KTHREAD> record = std::make_shared<KTHREAD>();
    ~SThreadRecordHold() { tRecordReleased = true; }
};

} // namespace

KTHREAD& CurrentKThread()
{
    thread_local SThreadRecordHold hold;
    if (!tRecordReleased)
        return *hold.record;
    // Code that runs on a thread after its thread-local objects have gone
    // (the static destructors run by exit on the main thread) gets a record
    // that lasts to the process's end.
    thread_local std::shared_ptr<KTHREAD>* late = nullptr;
    if (late == nullptr)
        late = new std::shared_ptr<KTHREAD>(std::make_shared<KTHREAD>());
    return **late;
}

void RequireBelowDispatch(const char* call)
{
    const KIRQL irql = CurrentKThread().irql;
    if (irql >= DISPATCH_LEVEL)
        StopKernel(IRQL_NOT_LESS_OR_EQUAL, "IRQL_NOT_LESS_OR_EQUAL", "%s at IRQL %u", call, irql);
}

KIRQL KeGetCurrentIrql()
{
    return CurrentKThread().irql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql)
{
    KTHREAD& thread = CurrentKThread();
    if (newIrql < thread.irql || newIrql > HIGH_LEVEL)
        StopKernel(IRQL_NOT_GREATER_OR_EQUAL, "IRQL_NOT_GREATER_OR_EQUAL", "KeRaiseIrql from IRQL %u to %u",
                   thread.irql, newIrql);
    *oldIrql = thread.irql;
    thread.irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql)
{
    KTHREAD& thread = CurrentKThread();
    if (newIrql > thread.irql)
        StopKernel(IRQL_NOT_LESS_OR_EQUAL, "IRQL_NOT_LESS_OR_EQUAL", "KeLowerIrql from IRQL %u to %u",
                   thread.irql, newIrql);
    thread.irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

} // namespace Nt
