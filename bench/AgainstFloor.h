// A figure and its floor in the same run: each iteration runs the path
// under measure and the floor (the bare work it stands for), taking turns
// at going first, both timed by the wall clock. The iteration's time is the path's; the counter "ratio"
// is the floor's time over the path's, so 1 is the floor's speed, and
// "floor_bytes_per_second" the floor's own rate. Register the benchmark
// with UseManualTime(). `prepare`, when given, runs untimed before each
// turn, told whether the path's turn comes (it puts back what the turn
// before changed).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace Qvt::bench {

// `path` and `floor` take the iteration's number and answer whether they
// did their work; `bytes` is what one iteration moves.
template <class Path, class Floor, class Prepare = void (*)(bool)>
void AgainstFloor(benchmark::State& state, uint64_t bytes, Path path, Floor floor, Prepare prepare = [](bool) {})
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration duration) { return std::chrono::duration<double>(duration).count(); };
    double pathSeconds = 0;
    double floorSeconds = 0;
    uint64_t iteration = 0;
    for (auto _ : state) {
        // Whichever runs second finds the bytes warm in the caches: the two
        // take turns going first.
        double pathTime = 0;
        double floorTime = 0;
        for (uint32_t turn = 0; turn < 2; ++turn) {
            const bool pathTurn = (turn == 0) == (iteration % 2 == 0);
            prepare(pathTurn);
            const Clock::time_point start = Clock::now();
            if (!(pathTurn ? path(iteration) : floor(iteration)))
                return state.SkipWithError(pathTurn ? "the path failed" : "the floor failed");
            (pathTurn ? pathTime : floorTime) = seconds(Clock::now() - start);
        }
        pathSeconds += pathTime;
        floorSeconds += floorTime;
        state.SetIterationTime(pathTime);
        ++iteration;
    }
    const double moved = static_cast<double>(state.iterations()) * static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(moved));
    state.counters["ratio"] = pathSeconds > 0 ? floorSeconds / pathSeconds : 0;
    state.counters["floor_bytes_per_second"] = floorSeconds > 0 ? moved / floorSeconds : 0;
}

} // namespace Qvt::bench
