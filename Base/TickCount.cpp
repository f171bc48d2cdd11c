/*
 * Forwards the system tick count to the POSIX platform's tick counter.
 */
#include "Base/TickCount.h"

#include "Platform/Posix/TickCount.h"

namespace Qvt {

uint64_t GetSystemTickCount()
{
    return Posix::TickCount();
}

} // namespace Qvt
