// A path beside its peers in the same run: each iteration does one piece of
// work in every place (the path's and each peer's), the places taking turns
// at going first, each timed by the wall clock after an untimed `prepare`
// of its own. The iteration's time is the path's; the counter
// "<peer>_ratio" is the peer's time over the path's, so 1 or more means the
// path is as fast as the peer or faster, and "<peer>_per_second" the peer's
// rate in `units` (bytes or files) per second. Register the benchmark with
// UseManualTime().
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Qvt::bench {

struct SPlace {
    std::string name; // "" for the path's own place
    std::filesystem::path folder;
};

// `work(place)` and `prepare(place)` answer whether they did their work;
// `units` is what one turn moves.
template <class Work, class Prepare>
void AgainstPeers(benchmark::State& state, const std::vector<SPlace>& places, double units, Work work, Prepare prepare)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> seconds(places.size());
    uint64_t iteration = 0;
    for (auto _ : state) {
        double pathTime = 0;
        for (size_t turn = 0; turn < places.size(); ++turn) {
            const size_t index = (turn + iteration) % places.size();
            const SPlace& place = places[index];
            if (!prepare(place))
                return state.SkipWithError(
                    ("cannot prepare " + (place.name.empty() ? "the path" : place.name)).c_str());
            const Clock::time_point start = Clock::now();
            if (!work(place))
                return state.SkipWithError(place.name.empty() ? "the path failed" : (place.name + " failed").c_str());
            const double taken = std::chrono::duration<double>(Clock::now() - start).count();
            seconds[index] += taken;
            if (place.name.empty())
                pathTime = taken;
        }
        state.SetIterationTime(pathTime);
        ++iteration;
    }
    double pathSeconds = 0;
    for (size_t i = 0; i < places.size(); ++i)
        if (places[i].name.empty())
            pathSeconds = seconds[i];
    const double moved = static_cast<double>(state.iterations()) * units;
    state.counters["per_second"] = pathSeconds > 0 ? moved / pathSeconds : 0;
    for (size_t i = 0; i < places.size(); ++i) {
        if (places[i].name.empty())
            continue;
        state.counters[places[i].name + "_ratio"] = pathSeconds > 0 ? seconds[i] / pathSeconds : 0;
        state.counters[places[i].name + "_per_second"] = seconds[i] > 0 ? moved / seconds[i] : 0;
    }
}

} // namespace Qvt::bench
