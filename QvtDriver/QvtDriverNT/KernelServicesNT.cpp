// Where the NT build's kernel services differ from the other build's: the
// tag of its pool blocks, and the common code's millisecond tick count (the
// interrupt-tick count in milliseconds, cut to 32 bits as the user-mode
// count is).
#include "Platform/Kernel/KernelClock.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"
#include "Shared/Common/TickCount.h"

namespace Qvt {

const Nt::ULONG kDriverPoolTag = Nt::PoolTag("Ddk ");

uint64_t GetSystemTickCount()
{
    const uint64_t milliseconds = ReadTickCount64() * Nt::KeQueryTimeIncrement() / 10000;
    return static_cast<uint32_t>(milliseconds);
}

} // namespace Qvt
