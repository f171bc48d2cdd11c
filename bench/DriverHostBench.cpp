// What the driver host's road costs a driver command: a GetVersion round
// trip through the client library and an echoing host on the host's socket,
// against 52 bytes echoed over a bare socketpair; and a 1 MiB ReadCdSectors
// (its buffer goes out and comes back whole) against one memcpy of 1 MiB.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Kernel/host/tests/HostProcess.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "bench/BenchStateRoot.h"

namespace {

// A state root of its own, an echoing host on it and a driver interface
// object talking to that host.
class CEchoWorld {
public:
    CEchoWorld()
    {
        Nt::test::AddDeviceMapPort("Scsi Port 0", "qvtarken");
        mHost = std::make_unique<Nt::test::CEchoHost>();
        Qvt::CErrorState error;
        Qvt::CreateDriverInterface(&error, &mApi, &mMutex);
        if (error.IsError())
            std::abort();
    }
    ~CEchoWorld()
    {
        Qvt::DestroyDriverInterface(mApi, mMutex);
        mHost.reset();
    }

    Qvt::IQvtDriverAPI& Api() { return *mApi; }

private:
    Qvt::bench::CBenchStateRoot mRoot;
    std::unique_ptr<Nt::test::CEchoHost> mHost;
    Qvt::IQvtDriverAPI* mApi = nullptr;
    Qvt::Win32::HANDLE mMutex = nullptr;
};

void BM_GetVersionThroughHost(benchmark::State& state)
{
    CEchoWorld world;
    uint32_t version = 0;
    for (auto _ : state) {
        if (world.Api().GetVersion(&version).IsError())
            state.SkipWithError("GetVersion failed");
        benchmark::DoNotOptimize(version);
    }
}
BENCHMARK(BM_GetVersionThroughHost)->UseRealTime();

void BM_SocketpairEcho52(benchmark::State& state)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        std::abort();
    std::thread echo([fd = pair[1]] {
        char buffer[52];
        for (;;) {
            ssize_t got = 0;
            while (got < 52) {
                const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
                if (n <= 0)
                    return;
                got += n;
            }
            if (::write(fd, buffer, sizeof buffer) != 52)
                return;
        }
    });
    char request[52] = {};
    for (auto _ : state) {
        if (::write(pair[0], request, sizeof request) != 52)
            std::abort();
        ssize_t got = 0;
        while (got < 52)
            got += ::read(pair[0], request + got, sizeof request - got);
    }
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
}
BENCHMARK(BM_SocketpairEcho52)->UseRealTime();

constexpr uint32_t kSectors = 512;
constexpr uint32_t kSectorBytes = 2048;

void BM_ReadCdSectors1MiBThroughHost(benchmark::State& state)
{
    CEchoWorld world;
    std::vector<uint8_t> buffer(kSectors * kSectorBytes, 0x5A);
    for (auto _ : state) {
        if (world.Api().ReadCdSectors(Qvt::MakeUnitAddress(0, 1, 0), 1, buffer.data(), 0, kSectors, kSectorBytes)
                .IsError())
            state.SkipWithError("ReadCdSectors failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer.size());
}
BENCHMARK(BM_ReadCdSectors1MiBThroughHost)->UseRealTime();

void BM_Memcpy1MiB(benchmark::State& state)
{
    std::vector<uint8_t> from(kSectors * kSectorBytes, 0x5A);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * from.size());
}
BENCHMARK(BM_Memcpy1MiB);

} // namespace
