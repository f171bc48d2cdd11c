// What the cross-process benchmarks set their round trips against: a child
// process killed when the benchmark ends, and one packet sent to an echoing
// child over a Unix socket pair and received back.
#pragma once

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Qvt::Bench {

// A child process running `body`, killed when the object goes (and when the
// benchmark process dies).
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
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

private:
    pid_t mPid;
};

// The bare round trip of a `packetBytes` packet (at most 64) through an
// echoing child.
inline void BareSocketRoundTrip(benchmark::State& state, size_t packetBytes)
{
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
    const CChild echo([&] {
        uint8_t packet[64];
        for (ssize_t got; (got = ::recv(pair[1], packet, sizeof packet, 0)) > 0;)
            ::send(pair[1], packet, static_cast<size_t>(got), MSG_NOSIGNAL);
    });
    std::vector<uint8_t> packet(packetBytes, 1);
    for (auto _ : state) {
        ::send(pair[0], packet.data(), packet.size(), MSG_NOSIGNAL);
        benchmark::DoNotOptimize(::recv(pair[0], packet.data(), packet.size(), 0));
    }
    ::close(pair[0]);
    ::close(pair[1]);
}

} // namespace Qvt::Bench
