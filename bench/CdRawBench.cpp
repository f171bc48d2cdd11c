// Raw CD sectors per second: building a whole sector (sync, header, EDC, P
// and Q) around stored user data, the work behind every READ CD of a data
// track whose image keeps only 2048 or 2336 bytes per sector.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "QvtDriver/QvtDriverNT/CdRawSector.h"

namespace {

using namespace Qvt;

void BuildRawSector(benchmark::State& state)
{
    const auto build = static_cast<ECdRawBuild>(state.range(0));
    std::vector<uint8_t> sector(kCdRawSectorSize);
    for (size_t i = 0; i < sector.size(); ++i)
        sector[i] = static_cast<uint8_t>(i * 31 + 7);
    uint32_t lba = 0;
    for (auto _ : state) {
        BuildCdRawSector(sector.data(), lba++, build);
        benchmark::DoNotOptimize(sector.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCdRawSectorSize);
}
BENCHMARK(BuildRawSector)->Arg(eCdRaw_Mode1)->Arg(eCdRaw_Mode2Form1)->Arg(eCdRaw_Mode2Form2);

} // namespace
