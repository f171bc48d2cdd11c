// Where the Windows 9x build's kernel services differ from the other
// build's: the tag of its pool blocks, the unit key name, formatted by the
// VMM, and the common code's millisecond tick count, the VMM's system time. That time wraps every 2^32 ms (49.7
// days); the count here goes on across each wrap, so that a later time
// never reads as an earlier one.
#include <atomic>

#include "Base/TickCount.h"
#include "Platform/Win9x/Vmm.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"

namespace Qvt {
namespace {

// The last count answered: wraps seen in the high half.
std::atomic<uint64_t> gLastTick{0};

} // namespace

const Nt::ULONG kDriverPoolTag = Nt::PoolTag("Wdm ");

void FormatUnitKeyName(char (&name)[kUnitKeyNameSize], uint8_t pathId, uint8_t targetId, uint8_t lun)
{
    W9x::_Sprintf(name, "\\Device_%02d_%02d_%02d", pathId, targetId, lun);
}

uint64_t GetSystemTickCount()
{
    const uint32_t now = W9x::Get_System_Time();
    uint64_t last = gLastTick.load(std::memory_order_relaxed);
    for (;;) {
        uint64_t tick = (last & ~uint64_t{0xFFFFFFFF}) | now;
        if (tick < last)
            tick += uint64_t{1} << 32;
        if (gLastTick.compare_exchange_weak(last, tick, std::memory_order_relaxed))
            return tick;
    }
}

} // namespace Qvt
