/*
 * GetCursorPos answers whatever a process-wide provider function returns, or the origin while none
 * is installed; SetCursorPosProvider swaps that provider atomically and returns the previous one.
 */
#include "Platform/Win32/Win32Cursor.h"

#include <atomic>

namespace Qvt::Win32 {
namespace {
std::atomic<CursorPosProvider> gProvider{nullptr};
} // namespace

BOOL GetCursorPos(POINT* point)
{
    if (point == nullptr)
        return 0;
    const CursorPosProvider provider = gProvider.load(std::memory_order_acquire);
    *point = provider != nullptr ? provider() : POINT{0, 0};
    return 1;
}

CursorPosProvider SetCursorPosProvider(CursorPosProvider provider)
{
    return gProvider.exchange(provider, std::memory_order_acq_rel);
}

} // namespace Qvt::Win32
