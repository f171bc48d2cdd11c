// What the driver host lets its peers hold at once: connections per user
// and in all (one more is closed as soon as it is accepted), and control
// requests in flight per connection (the host reads a connection's next
// frame only when one of them has ended). The state root's
// config/driver-host may set each; docs/state-root.md describes the file.
#pragma once

#include <cstdint>
#include <string>

namespace Nt::Host {

struct SHostLimits {
    uint32_t connectionsPerUser = 64;
    uint32_t connections = 512;
    uint32_t requestsPerConnection = 4;
};

// The limits of `stateRoot`: the defaults, with what its config/driver-host
// sets. A line the host does not know, or a value that is not a whole number
// from 1 to 65536, is passed over.
SHostLimits ReadHostLimits(const std::string& stateRoot);

} // namespace Nt::Host
