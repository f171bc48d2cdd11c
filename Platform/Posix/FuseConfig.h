// What the machine's FUSE configuration (/etc/fuse.conf) lets a user's own
// mounts do.
#pragma once

#include <string>

namespace Qvt::Posix {

// Whether the configuration has "user_allow_other" on a line of its own:
// then a mount a user makes may let others in ("allow_other", "allow_root").
// `file` is the configuration to read.
bool FuseLetsUsersAllowOthers(const std::string& file = "/etc/fuse.conf");

} // namespace Qvt::Posix
