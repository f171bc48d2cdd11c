// A liveness ping (WM_QVT_PING, as QvtPingWindow sends it) to a window of
// another process, against a bare round trip of one packet over a Unix
// socket pair: the price of the handle lookup, the receiver's hub thread and
// the hand-over to the window's thread.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/WindowApi.h"
#include "bench/BenchStateRoot.h"

namespace {

using namespace Qvt::Win32;

constexpr UINT kPing = 0x8100;

// A child process, killed when the benchmark ends.
class CChild {
public:
    template <class Body>
    explicit CChild(Body body)
    {
        mPid = ::fork();
        if (mPid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            body();
            ::_exit(0);
        }
    }
    ~CChild()
    {
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, nullptr, 0);
    }

private:
    pid_t mPid;
};

// A state root of the benchmark's own and a program with one window there
// that answers pings.
class CPingPeer {
public:
    CPingPeer()
    {
        int handle[2];
        [[maybe_unused]] const int made = ::pipe(handle);
        mChild = std::make_unique<CChild>([&] {
            const HWND window = Qvt::Messages::CreateMessageWindow(
                Qvt::Messages::WindowKind::Hidden, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
            const DWORD value = HandleToULong(window);
            [[maybe_unused]] const ssize_t written = ::write(handle[1], &value, sizeof value);
            for (;;)
                Qvt::Messages::PumpMessages(INFINITE);
        });
        DWORD value = 0;
        [[maybe_unused]] const ssize_t got = ::read(handle[0], &value, sizeof value);
        ::close(handle[0]);
        ::close(handle[1]);
        mWindow = ULongToHwnd(value);
    }
    ~CPingPeer()
    {
        mChild.reset();
    }

    HWND Window() const { return mWindow; }

private:
    Qvt::bench::CBenchStateRoot mRoot;
    std::unique_ptr<CChild> mChild;
    HWND mWindow = nullptr;
};

void PingAnotherProcess(benchmark::State& state)
{
    static CPingPeer peer;
    for (auto _ : state) {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutA(peer.Window(), kPing, 0, 0, SMTO_NORMAL, 10000, &answer) || answer != 1) {
            state.SkipWithError("the ping was not answered");
            break;
        }
    }
}
BENCHMARK(PingAnotherProcess);

void BareSocketRoundTrip(benchmark::State& state)
{
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
    const CChild echo([&] {
        uint8_t packet[64];
        for (ssize_t got; (got = ::recv(pair[1], packet, sizeof packet, 0)) > 0;)
            ::send(pair[1], packet, static_cast<size_t>(got), MSG_NOSIGNAL);
    });
    uint8_t packet[32] = {1};
    for (auto _ : state) {
        ::send(pair[0], packet, sizeof packet, MSG_NOSIGNAL);
        benchmark::DoNotOptimize(::recv(pair[0], packet, sizeof packet, 0));
    }
    ::close(pair[0]);
    ::close(pair[1]);
}
BENCHMARK(BareSocketRoundTrip);

} // namespace
