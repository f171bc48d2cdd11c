/*
 * Reads the host's limits from the state root's config/driver-host one line at a time, each line a
 * word and a whole number; a missing or unreadable file leaves every default in place.
 */
#include "Platform/Host/HostLimits.h"

#include <fstream>
#include <sstream>

namespace Nt::Host {

SHostLimits ReadHostLimits(const std::string& stateRoot)
{
    constexpr uint64_t kLargest = 65536;
    SHostLimits limits;
    std::ifstream file(stateRoot + "/config/driver-host");
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string word;
        uint64_t value = 0;
        std::string rest;
        // A line is passed over when it has anything after its number, or when the number is 0 or
        // above 65536, so "connections 0" and "connections 8 x" change nothing.
        if (!(in >> word >> value) || in >> rest || value == 0 || value > kLargest)
            continue;
        if (word == "connections-per-user")
            limits.connectionsPerUser = static_cast<uint32_t>(value);
        else if (word == "connections")
            limits.connections = static_cast<uint32_t>(value);
        else if (word == "requests-per-connection")
            limits.requestsPerConnection = static_cast<uint32_t>(value);
    }
    return limits;
}

} // namespace Nt::Host
