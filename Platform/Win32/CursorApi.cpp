/*
 * GetCursorPos answers from a function pointer held in an atomic, which SetCursorPosProvider swaps
 * in or removes; without a provider the position is (0, 0).
 */
#include "Platform/Win32/CursorApi.h"

#include <atomic>

#include "Base/LastError.h"
#include "Base/Win32Error.h"

namespace Qvt::Win32 {
namespace {
std::atomic<CursorPosProvider> gProvider{nullptr};
} // namespace

BOOL GetCursorPos(POINT* point)
{
    if (point == nullptr)
        return FailWith(ERROR_NOACCESS);
    // The acquire load pairs with the exchange, so a provider installed on another thread is seen
    // complete.
    const CursorPosProvider provider = gProvider.load(std::memory_order_acquire);
    *point = provider != nullptr ? provider() : POINT{0, 0};
    return TRUE;
}

CursorPosProvider SetCursorPosProvider(CursorPosProvider provider)
{
    // The previous provider is returned so that a caller can put it back.
    return gProvider.exchange(provider, std::memory_order_acq_rel);
}

} // namespace Qvt::Win32
