// The CD-audio player's road from end to end, on the end-to-end test's
// world: the driver host with a CD image of a data track and an audio track
// of ten minutes (QVT_BENCH_SMALL=1: ten seconds), and the service program
// with its sound in a WAV file written as fast as the player fills it.
//
// BM_PlayTrackAgainstSox plays the whole track, from the PLAY AUDIO command
// sent to the unit until the WAV file's header counts the track and the
// buffer's last turn of silence, beside sox turning the same raw bytes, read
// from the data file, into a WAV file. Goal: "ratio" (ours over sox's wall
// time) at most 2.
//
// BM_FillAudioQuarter is what the player does for each second of sound: 75
// CD-DA sectors read through the host into the sound buffer under the driver
// mutex, beside pread of the same 176400 bytes from the data file and one
// host round trip (GetVersion). Goal: the fill within 1.5 times pread's time
// plus the round trip, that is "ratio" (the fill's time over that
// allowance) at most 1.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtServiceNT/tests/AudioEndToEndFixture.h"
#include "bench/BenchStateRoot.h"
#include "bench/SmallRun.h"

namespace {

using namespace Qvt;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kReadModeCdda = 1;
constexpr uint32_t kMutexWaitMilliseconds = 10000; // as long as the player waits
constexpr size_t kWavHeaderBytes = 44;

uint32_t TrackSeconds()
{
    return bench::SmallRun() ? 10 : 600;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The end-to-end test's world on a state root of the run's own, the
// service's player past its first playback. The root is a base so that it
// is made before the world and removed after it.
class CPlayWorld : private bench::CBenchStateRoot, public Core::AudioEndToEndTest {
public:
    CPlayWorld() : AudioEndToEndTest(TrackSeconds(), 0)
    {
        // The host probes no real optical drive of the machine.
        std::filesystem::create_directories(Root() / "config");
        std::ofstream(Root() / "config/optical-drives") << "# none\n";
        SetUp();
        if (!HasFailure())
            WaitForPlayer();
        mReady = !HasFailure();
    }
    ~CPlayWorld() override { TearDown(); }

    bool Ready() const { return mReady; }

    // Seconds from the PLAY AUDIO command until the WAV file's header
    // counts the whole track after what it held; -1 when that fails.
    double PlaySeconds()
    {
        const uint64_t before = WavHeaderDataBytes();
        const Clock::time_point start = Clock::now();
        if (PlayWholeTrack().exitCode != 0)
            return -1;
        const uint64_t expected = before + PlayedBytes();
        while (WavHeaderDataBytes() < expected) {
            if (SecondsSince(start) > 600)
                return -1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return SecondsSince(start);
    }

    // Seconds sox takes to turn the audio track in the data file into a WAV
    // file; -1 when it fails.
    double SoxSeconds()
    {
        const std::string command = "sox -t raw -r 44100 -e signed-integer -b 16 -c 2 -L '" +
                                    (Root() / "disc.001").string() + "' '" + (Root() / "sox.wav").string() +
                                    "' trim " + std::to_string(uint64_t{mAudioStart} * 2048 / 4) + "s";
        const Clock::time_point start = Clock::now();
        return std::system(command.c_str()) == 0 ? SecondsSince(start) : -1;
    }

    // Where the audio track starts in the data file and what the unit calls
    // its first sector.
    off_t AudioOffset() const { return off_t{mAudioStart} * 2048; }
    uint32_t AudioStart() const { return mAudioStart; }
    uint32_t AudioSectors() const { return mAudioSectors; }
    IQvtDriverAPI& Driver() { return *mDriver; }
    Win32::HANDLE DriverMutex() const { return mMutex; }
    QvtUnitAddress Unit() const { return mUnit; }
    std::string DataFile() const { return (Root() / "disc.001").string(); }

private:
    void TestBody() override {}

    // The data size the WAV file's header holds (written at every stop).
    uint64_t WavHeaderDataBytes() const
    {
        std::ifstream in(mWav, std::ios::binary);
        uint8_t header[kWavHeaderBytes] = {};
        if (!in.read(reinterpret_cast<char*>(header), sizeof header))
            return 0;
        return test::LE32(test::Bytes(header, header + sizeof header), 40);
    }

    bool mReady = false;
};

CPlayWorld& World()
{
    static CPlayWorld world; // made once; its end stops the service and the host
    return world;
}

void BM_PlayTrackAgainstSox(benchmark::State& state)
{
    CPlayWorld& world = World();
    if (!world.Ready()) {
        state.SkipWithError("cannot set up the world");
        return;
    }
    double ours = 0, sox = 0;
    for (auto _ : state) {
        const double played = world.PlaySeconds();
        const double converted = world.SoxSeconds();
        if (played < 0 || converted < 0) {
            state.SkipWithError("a side failed");
            return;
        }
        state.SetIterationTime(played);
        ours += played;
        sox += converted;
    }
    state.counters["ratio"] = ours / sox;
    state.counters["sox_s"] = benchmark::Counter(sox, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * world.AudioSectors() * Core::kRawSector);
}
BENCHMARK(BM_PlayTrackAgainstSox)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Iterations(3));

void BM_FillAudioQuarter(benchmark::State& state)
{
    CPlayWorld& world = World();
    const int file = world.Ready() ? ::open(world.DataFile().c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (file < 0) {
        state.SkipWithError("cannot set up the world");
        return;
    }
    std::vector<uint8_t> quarter(Core::kQuarter);
    const uint32_t quarters = world.AudioSectors() / Core::kQuarterSectors;
    double fill = 0, pread = 0, roundTrip = 0;
    uint32_t at = 0;
    for (auto _ : state) {
        const uint32_t sector = at * Core::kQuarterSectors;
        at = (at + 1) % quarters;

        Clock::time_point start = Clock::now();
        CErrorState error = Core::QvtWaitNamedMutex(world.DriverMutex(), kMutexWaitMilliseconds);
        if (error.IsntError()) {
            error = world.Driver().ReadCdSectors(world.Unit(), kReadModeCdda, quarter.data(),
                                                 world.AudioStart() + sector, Core::kQuarterSectors, Core::kRawSector);
            error.KeepFirstError(Core::QvtReleaseNamedMutex(world.DriverMutex()));
        }
        const double filled = SecondsSince(start);
        benchmark::ClobberMemory();

        start = Clock::now();
        const ssize_t got = ::pread(file, quarter.data(), quarter.size(), world.AudioOffset() + off_t{sector} * 2352);
        const double read = SecondsSince(start);
        benchmark::ClobberMemory();

        uint32_t version = 0;
        start = Clock::now();
        if (error.IsntError())
            error = world.Driver().GetVersion(&version);
        const double asked = SecondsSince(start);

        if (error.IsError() || got != static_cast<ssize_t>(quarter.size())) {
            state.SkipWithError("a read failed");
            break;
        }
        state.SetIterationTime(filled);
        fill += filled;
        pread += read;
        roundTrip += asked;
    }
    ::close(file);
    state.counters["ratio"] = fill / (1.5 * pread + roundTrip);
    state.counters["pread_us"] = benchmark::Counter(pread * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["round_trip_us"] = benchmark::Counter(roundTrip * 1e6, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Core::kQuarter));
}
BENCHMARK(BM_FillAudioQuarter)->Unit(benchmark::kMicrosecond)->UseManualTime();

} // namespace
