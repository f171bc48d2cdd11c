// What the driver host's road costs a driver command, each against its floor
// in the same run (bench/AgainstFloor.h): a GetVersion round trip through the
// client library and an echoing host on the host's socket, against 52 bytes
// echoed over a bare socketpair; and a 1 MiB ReadCdSectors (its buffer goes
// out and comes back whole) against one memcpy of 1 MiB.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "bench/AgainstFloor.h"
#include "bench/BenchStateRoot.h"
#include "bench/ProcessCost.h"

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

// 52 bytes echoed by a thread over a bare socketpair: a control round trip's
// floor.
class CSocketEcho {
public:
    CSocketEcho()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, mPair) != 0)
            std::abort();
        mEcho = std::thread([fd = mPair[1]] {
            char buffer[kLength];
            for (;;) {
                if (!Move(fd, buffer, false) || !Move(fd, buffer, true))
                    return;
            }
        });
    }
    ~CSocketEcho()
    {
        ::shutdown(mPair[0], SHUT_RDWR);
        mEcho.join();
        ::close(mPair[0]);
        ::close(mPair[1]);
    }
    CSocketEcho(const CSocketEcho&) = delete;
    CSocketEcho& operator=(const CSocketEcho&) = delete;

    bool RoundTrip()
    {
        char request[kLength] = {};
        return Move(mPair[0], request, true) && Move(mPair[0], request, false);
    }

private:
    static constexpr size_t kLength = 52;

    static bool Move(int fd, char* buffer, bool write)
    {
        for (size_t done = 0; done < kLength;) {
            const ssize_t n = write ? ::write(fd, buffer + done, kLength - done) : ::read(fd, buffer + done, kLength - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    int mPair[2] = {-1, -1};
    std::thread mEcho;
};

void BM_GetVersionAgainstSocketEcho(benchmark::State& state)
{
    CEchoWorld world;
    CSocketEcho echo;
    uint32_t version = 0;
    const Qvt::bench::CProcessCost cost;
    Qvt::bench::AgainstFloor(
        state, 0, [&](uint64_t) { return world.Api().GetVersion(&version).IsntError(); },
        [&](uint64_t) { return echo.RoundTrip(); });
    cost.Report(state);
}
BENCHMARK(BM_GetVersionAgainstSocketEcho)->UseManualTime();

constexpr uint32_t kSectors = 512;
constexpr uint32_t kSectorBytes = 2048;

// The buffer goes out and comes back whole: against one memcpy of it.
void BM_ReadCdSectors1MiBAgainstMemcpy(benchmark::State& state)
{
    CEchoWorld world;
    std::vector<uint8_t> buffer(kSectors * kSectorBytes, 0x5A);
    std::vector<uint8_t> copy(buffer.size());
    Qvt::bench::AgainstFloor(
        state, buffer.size(),
        [&](uint64_t) {
            return world.Api()
                .ReadCdSectors(Qvt::MakeUnitAddress(0, 1, 0), 1, buffer.data(), 0, kSectors, kSectorBytes)
                .IsntError();
        },
        [&](uint64_t) {
            std::memcpy(copy.data(), buffer.data(), buffer.size());
            benchmark::ClobberMemory();
            return true;
        });
}
BENCHMARK(BM_ReadCdSectors1MiBAgainstMemcpy)->UseManualTime();

} // namespace
