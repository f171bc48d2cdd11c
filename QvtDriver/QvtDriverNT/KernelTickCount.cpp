// The common code's millisecond tick count in the driver: the interrupt-tick
// count in milliseconds, cut to 32 bits as the user-mode count is.
#include "Platform/Kernel/KernelClock.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"
#include "Shared/Common/TickCount.h"

namespace Qvt {

uint64_t GetSystemTickCount()
{
    const uint64_t milliseconds = ReadTickCount64() * Nt::KeQueryTimeIncrement() / 10000;
    return static_cast<uint32_t>(milliseconds);
}

} // namespace Qvt
