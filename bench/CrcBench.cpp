// CRC-32 throughput beside zlib's crc32, which computes the same CRC: a
// control-file header's size and a 64 KiB archive buffer.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "Shared/Utility/CRCalcUtility.h"

namespace {

// A fixed pattern that varies from byte to byte, so both rows hash the same bytes: byte 0 is 7,
// byte 1 is 138, byte 2 is 269 mod 256 = 13.
std::vector<uint8_t> Data(int64_t size)
{
    std::vector<uint8_t> data(static_cast<size_t>(size));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    return data;
}

void Ours(benchmark::State& state)
{
    const std::vector<uint8_t> data = Data(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Qvt::CalcCRC32(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Zlib(benchmark::State& state)
{
    const std::vector<uint8_t> data = Data(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(Ours)->Name("CRC-32/ours")->Arg(512)->Arg(65536);
BENCHMARK(Zlib)->Name("CRC-32/zlib")->Arg(512)->Arg(65536);

} // namespace
