// The cost of one tick of the driver's timer list, which runs every
// millisecond for the driver's whole life: 1, 32 and 64 periodic nodes
// that are due on every tick, as the adapter's node and the nodes of units
// waiting for completions are.
//
// It has no peer: the list is the driver's own structure (count-down nodes
// served by the port's 1 ms timer, each callback run outside the list's
// lock), and no library keeps timers that way; the 1-node row is its floor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"

namespace {

using namespace Qvt;

void Count(void* context)
{
    ++*static_cast<uint64_t*>(context);
}

void Tick(benchmark::State& state)
{
    if (CCommonImpFactoryNT::CreateInstance().IsError() || CQvtTimerList::CreateInstance().IsError())
        std::abort();
    uint64_t fired = 0;
    std::vector<std::unique_ptr<CQvtTimerNode>> nodes;
    for (int64_t i = 0; i < state.range(0); ++i) {
        nodes.emplace_back(new CQvtTimerNode);
        nodes.back()->Init(true, 1, &Count, &fired);
        nodes.back()->Start();
    }
    for (auto _ : state)
        CQvtTimerList::Instance()->Tick();
    benchmark::DoNotOptimize(fired);
    nodes.clear();
    CQvtTimerList::DestroyInstance();
    CCommonImpFactoryNT::DestroyInstance();
}
BENCHMARK(Tick)->Arg(1)->Arg(32)->Arg(64);

} // namespace
