// One overwrite pass over a 256 MiB file, brought to the disk, three ways
// side by side in each iteration: the image wipe on its worker thread (with
// a report per block through the user-interface thread, and the delete and
// the database update after it), coreutils' `shred -n1` on a copy of the
// same file (its pass ends with a sync too), and a bare loop of pwrite of
// the wipe's 10240-byte block and one fsync, the floor for that block.
// Each file is written and synced before its timing starts. The time
// reported is the wipe's; ratio_shred and ratio_bare compare it. The brief
// run (bench/SmallRun.h) wipes 16 MiB once.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Platform/Text/WindowsPath.h"
#include "QvtCoreDLL/ImageWiper/ImageWiper.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "bench/BenchStateRoot.h"
#include "bench/SmallRun.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint64_t kFileSize = Qvt::bench::SmallRun() ? uint64_t{16} << 20 : uint64_t{256} << 20;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// `path` filled with a pattern and synced, so that no earlier write is
// left for a timed sync.
bool MakeFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 7);
    bool ok = true;
    for (uint64_t at = 0; ok && at < kFileSize; at += chunk.size())
        ok = ::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(chunk.size());
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// The floor: one block written again and again across the file, one
// fsync, the file deleted.
bool BareWipe(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Random bytes, as the wipe writes: storage that packs repeated bytes
    // would favour a constant block.
    std::vector<char> block(Qvt::kWipeBlockSize);
    std::mt19937 random(std::random_device{}());
    for (char& byte : block)
        byte = static_cast<char>(random());
    bool ok = true;
    for (uint64_t at = 0; ok && at < kFileSize; at += block.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), kFileSize - at));
        ok = ::pwrite(fd, block.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok && ::unlink(path.c_str()) == 0;
}

bool ImageWipe(const std::string& path)
{
    std::string stored;
    if (Qvt::Text::WindowsPathFromHost(path, stored).IsError())
        return false;
    Qvt::WizardContext context;
    context.contextType = Qvt::WIPE_IMAGE_CONTEXT;
    context.controlFileName = stored;
    context.overWriteTimes = 1;
    Qvt::test::CFakeUiInvoker invoker;
    Qvt::test::CNotifyRecorder recorder(context, invoker);
    Qvt::CWipeFileSystem files;
    const Qvt::WipePlan plan = Qvt::BuildWipePlan(stored, files);
    Qvt::RunWipeThread(context, plan, files);
    return context.error.IsntError() && ::access(path.c_str(), F_OK) != 0;
}

void BM_ImageWipeOnePass256MiB(benchmark::State& state)
{
    Qvt::bench::CBenchStateRoot root;
    struct SWay {
        std::string file;
        bool (*run)(const std::string& file);
        double seconds = 0;
    };
    SWay ways[] = {
        {root.Path() + "/wiped.iso", &ImageWipe},
        {root.Path() + "/shredded.iso",
         [](const std::string& file) {
             const bool ok = std::system(("shred -n1 " + file).c_str()) == 0;
             return ::unlink(file.c_str()) == 0 && ok;
         }},
        {root.Path() + "/bare.iso", &BareWipe},
    };
    // Each way takes each place in the order in turn: what the disk still
    // does for the way before weighs on all alike.
    size_t first = 0;
    for (auto _ : state) {
        for (const SWay& way : ways) {
            if (!MakeFile(way.file)) {
                state.SkipWithError("the files cannot be made");
                return;
            }
        }
        for (size_t i = 0; i < std::size(ways); ++i) {
            SWay& way = ways[(first + i) % std::size(ways)];
            const auto start = Clock::now();
            if (!way.run(way.file)) {
                state.SkipWithError("a way failed");
                return;
            }
            const double elapsed = Seconds(start);
            way.seconds += elapsed;
            if (&way == &ways[0])
                state.SetIterationTime(elapsed);
        }
        first = (first + 1) % std::size(ways);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    const double runs = static_cast<double>(state.iterations());
    state.counters["shred_ms"] = benchmark::Counter(1000 * ways[1].seconds / runs);
    state.counters["bare_ms"] = benchmark::Counter(1000 * ways[2].seconds / runs);
    state.counters["ratio_shred"] = benchmark::Counter(ways[0].seconds / ways[1].seconds);
    state.counters["ratio_bare"] = benchmark::Counter(ways[0].seconds / ways[2].seconds);
}
BENCHMARK(BM_ImageWipeOnePass256MiB)
    ->UseManualTime()
    ->Iterations(Qvt::bench::Iterations(6))
    ->Unit(benchmark::kMillisecond);

} // namespace
