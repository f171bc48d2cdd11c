/*
 * Keeps one list of planted call faults behind a mutex. The planting calls add to it and
 * ClearCallFaults empties it. Kernel calls ask TakeCallFault, which returns the first fault
 * matching the call kind and object name. Counted faults count down on each matching call and
 * leave the list when they fire; faults with a count of 0 fire on every match.
 */
#include "Platform/Kernel/CallFaults.h"

#include <list>
#include <mutex>
#include <utility>

namespace Nt {
namespace {

struct SCallFault {
    Host::ECall call;
    uint32_t nth; // the nth matching call fails; 0: every one
    std::function<bool(std::string_view)> where;
    detail::SFaultHit hit;
};

struct SFaults {
    std::mutex mutex;
    std::list<SCallFault> planted;
};

SFaults& Faults()
{
    static SFaults* faults = new SFaults;  // lives as long as any thread may call
    return *faults;
}

void Plant(SCallFault fault)
{
    SFaults& faults = Faults();
    std::lock_guard lock(faults.mutex);
    faults.planted.push_back(std::move(fault));
}

} // namespace

namespace Host {

void FailNthCall(ECall call, uint32_t nth, NTSTATUS status)
{
    // A count of 0 plants nothing, since a stored 0 would mean every call rather than none.
    if (nth != 0)
        Plant({call, nth, nullptr, {status, std::nullopt}});
}

void FailCallsWhere(ECall call, std::function<bool(std::string_view name)> where, NTSTATUS status)
{
    Plant({call, 0, std::move(where), {status, std::nullopt}});
}

void ShortenNthTransfer(ECall call, uint32_t nth, ULONG transferred)
{
    if (nth != 0)
        Plant({call, nth, nullptr, {STATUS_SUCCESS, transferred}});
}

void ClearCallFaults()
{
    SFaults& faults = Faults();
    std::lock_guard lock(faults.mutex);
    faults.planted.clear();
}

} // namespace Host

namespace detail {

std::optional<SFaultHit> TakeCallFault(Host::ECall call, std::string_view name)
{
    SFaults& faults = Faults();
    std::lock_guard lock(faults.mutex);
    // Faults are tried in the order planted. A counted fault that is not yet due still counts this
    // call, so one call can advance several faults before one fires. With nth 2, the first match
    // leaves 1 and goes on; the second reaches 0, is erased and answers.
    for (auto it = faults.planted.begin(); it != faults.planted.end(); ++it) {
        if (it->call != call || (it->where && !it->where(name)))
            continue;
        const SFaultHit hit = it->hit;
        if (it->nth == 0)
            return hit;
        if (--it->nth == 0) {
            faults.planted.erase(it);
            return hit;
        }
    }
    return std::nullopt;
}

} // namespace detail
} // namespace Nt
