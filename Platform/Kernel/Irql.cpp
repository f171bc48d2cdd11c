#include "Platform/Kernel/Irql.h"

#include <memory>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/KernelThread.h"

namespace Nt {

KTHREAD& CurrentKThread()
{
    thread_local const std::shared_ptr<KTHREAD> thread = std::make_shared<KTHREAD>();
    return *thread;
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
