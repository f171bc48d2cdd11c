// Whether this is the brief run CI makes of every benchmark
// (QVT_BENCH_SMALL=1): small sizes and a single iteration, enough to show
// that the benchmark still runs and its checks hold. Its figures say
// nothing about the goals; a run without the variable measures them.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace Qvt::bench {

inline bool SmallRun()
{
    const char* small = std::getenv("QVT_BENCH_SMALL");
    return small != nullptr && small[0] == '1';
}

// The count for a benchmark registered with a fixed number of iterations:
// `full`, or one in the brief run.
inline int64_t Iterations(int64_t full)
{
    return SmallRun() ? 1 : full;
}

} // namespace Qvt::bench
