#include <benchmark/benchmark.h>

#include <vector>

#include "Shared/Utility/CRCalcUtility.h"

static void BM_CRC32_Header(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(Qvt::CalcCRC32(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRC32_Header)->Arg(512)->Arg(65536);
