/*
 * Wraps pool allocation and freeing with the driver's tag, plus a kernel-mode delay and the raw
 * interrupt-tick count.
 */
#include "QvtDriver/QvtDriverNT/KernelServices.h"

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/KernelClock.h"

namespace Qvt {

void* AllocatePool(size_t size, Nt::POOL_TYPE poolType)
{
    // A request for 0 bytes becomes 1 byte, so a successful allocation always returns a block that
    // FreePool can free.
    return Nt::ExAllocatePoolWithTag(poolType, size == 0 ? 1 : size, kDriverPoolTag);
}

void FreePool(void* block)
{
    if (block != nullptr)
        Nt::ExFreePoolWithTag(block, kDriverPoolTag);
}

void DelayMilliseconds(uint32_t milliseconds)
{
    Nt::LARGE_INTEGER interval;
    // A negative interval is relative and counted in 100 ns units, so 5 ms becomes -50000.
    interval.QuadPart = -static_cast<Nt::LONGLONG>(milliseconds) * 10000;
    Nt::KeDelayExecutionThread(Nt::KernelMode, Nt::FALSE, &interval);
}

uint64_t ReadTickCount64()
{
    // The kernel hands out both halves of the count in one consistent read.
    Nt::LARGE_INTEGER ticks;
    Nt::KeQueryTickCount(&ticks);
    return static_cast<uint64_t>(ticks.QuadPart);
}

} // namespace Qvt
