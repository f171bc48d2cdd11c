#include "Platform/Win32/FailureSeam.h"

#include <atomic>

namespace Qvt::Win32 {
namespace {

std::atomic<DWORD> gPending[static_cast<size_t>(EWin32Call::Count)];

} // namespace

void FailNextCallForTesting(EWin32Call call, DWORD error)
{
    gPending[static_cast<size_t>(call)].store(error);
}

DWORD TakeInjectedFailure(EWin32Call call)
{
    std::atomic<DWORD>& pending = gPending[static_cast<size_t>(call)];
    // The common case, nothing pending, costs one relaxed load.
    if (pending.load(std::memory_order_relaxed) == 0)
        return 0;
    return pending.exchange(0);
}

} // namespace Qvt::Win32
