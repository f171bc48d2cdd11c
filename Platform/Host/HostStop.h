// "qvtarken stop": finds the host of a state root by its socket (the kernel
// names the process that listens there, and it must be the root's owner's),
// holds it by a pidfd, asks it to stop with SIGTERM and waits until it has
// ended. No pid is read from a file. A caller who may not reach or signal
// the host, and a host that does not end in time, get a clear error.
#pragma once

#include <string>

namespace Nt::Host {

// How long stop waits for the host by default.
inline constexpr int kStopTimeoutSeconds = 120;

// 0 once the host has ended; 1 with a message on standard error when no
// host serves the root, it cannot be reached or signalled, or it did not
// end within `timeoutSeconds`.
[[nodiscard]] int StopHost(const std::string& root, int timeoutSeconds);

} // namespace Nt::Host
