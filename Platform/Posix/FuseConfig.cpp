/*
 * Scans a FUSE configuration for a line holding only "user_allow_other".
 */
#include "Platform/Posix/FuseConfig.h"

#include <fstream>

namespace Qvt::Posix {

bool FuseLetsUsersAllowOthers(const std::string& file)
{
    std::ifstream config(file);
    for (std::string line; std::getline(config, line);) {
        const size_t first = line.find_first_not_of(" \t");
        const size_t last = line.find_last_not_of(" \t\r");
        // Surrounding spaces, tabs and a trailing \r are ignored; extra words do not match, and an
        // unreadable file gives false.
        if (first != std::string::npos && line.compare(first, last - first + 1, "user_allow_other") == 0)
            return true;
    }
    return false;
}

} // namespace Qvt::Posix
