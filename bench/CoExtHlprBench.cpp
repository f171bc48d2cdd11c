// A liveness ping (ICoExtHlpr::Ping) through the proxy, the helper's socket
// and its stub to a server process, against a bare round trip of one packet
// over a Unix socket pair: the price of the frames, their checks and the
// dispatch to the object.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <cstdint>

#include "Platform/Com/LocalServer.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"
#include "Shared/ExtHlpr/tests/NullCoExtHlpr.h"
#include "bench/BenchStateRoot.h"
#include "bench/SocketEcho.h"

namespace {

using namespace Qvt;
using namespace Qvt::Com;
using namespace Qvt::Win32;

using Qvt::Bench::CChild;

// A state root of the benchmark's own and a helper server process in it.
class CHelperServer {
public:
    CHelperServer()
    {
        RegisterCoExtHlprMarshaler();
        int ready[2];
        [[maybe_unused]] const int made = ::pipe(ready);
        mChild = std::make_unique<CChild>([&] {
            CComPtr<IClassFactory> factory;
            CreateObject<CClassFactory<testing::CNullCoExtHlpr>>(nullptr, IID_IClassFactory, factory.OutVoid());
            const char served = SUCCEEDED(ServeLocalClass(CLSID_CoExtHlpr, factory.Get())) ? 1 : 0;
            [[maybe_unused]] const ssize_t written = ::write(ready[1], &served, 1);
            for (;;) {
                pollfd wake{LocalServerWakeFd(), POLLIN, 0};
                ::poll(&wake, 1, -1);
                ServeLocalClients();
            }
        });
        char served = 0;
        [[maybe_unused]] const ssize_t got = ::read(ready[0], &served, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        if (served)
            ConnectLocalObject(CLSID_CoExtHlpr, IID_ICoExtHlpr, mHelper.OutVoid());
    }

    ICoExtHlpr* Helper() const { return mHelper.Get(); }

private:
    Qvt::bench::CBenchStateRoot mRoot;
    std::unique_ptr<CChild> mChild;
    CComPtr<ICoExtHlpr> mHelper;
};

void PingThroughTheProxy(benchmark::State& state)
{
    static CHelperServer server;
    if (!server.Helper()) {
        state.SkipWithError("the helper server did not start");
        return;
    }
    for (auto _ : state) {
        if (server.Helper()->Ping() != S_OK) {
            state.SkipWithError("the ping was not answered");
            break;
        }
    }
}
BENCHMARK(PingThroughTheProxy);

void BareSocketRoundTrip(benchmark::State& state)
{
    Qvt::Bench::BareSocketRoundTrip(state, 16);
}
BENCHMARK(BareSocketRoundTrip);

} // namespace
