// A liveness ping (WM_QVT_PING, as QvtPingWindow sends it) to a window of
// another process, against a bare round trip of one packet over a Unix
// socket pair: the price of the handle lookup, the receiver's hub thread and
// the hand-over to the window's thread.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>

#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/WindowApi.h"
#include "bench/BenchStateRoot.h"
#include "bench/SocketEcho.h"

namespace {

using namespace Qvt::Win32;

constexpr UINT kPing = 0x8100;

using Qvt::Bench::CChild;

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
    Qvt::Bench::BareSocketRoundTrip(state, 32);
}
BENCHMARK(BareSocketRoundTrip);

} // namespace
