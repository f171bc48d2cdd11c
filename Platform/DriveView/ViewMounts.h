// The mounts of a drive view, made by the driver host: the view serves each
// through the FUSE descriptor the host hands it, so that it needs no right
// to mount anything and runs as the unit's owner with nothing more. Every
// mount point lies in the host's own drives/ folder and is reached through
// the descriptor that holds it, never through a link.
#pragma once

#include <sys/types.h>

#include <string>

namespace Qvt::DriveView {

struct SViewMount {
    std::string name;   // the mount point in the folder ("F", "F.volume")
    std::string path;   // the same place by its whole path, for FUSE's helper
    std::string source; // what the mount table names as its source ("qvt-F.volume")
    bool folder = false;  // a folder, else a regular file
    bool readOnly = false;
    // Others may come in, the kernel checking the modes the view gives;
    // otherwise the mount is its user's alone.
    bool allowOther = false;
    uid_t uid = 0; // whose the mount point and the mount are
    gid_t gid = 0;
};

// Makes the mount point when it is missing (a folder of mode 0700, or a
// file of mode 0600) and gives it to the mount's user, mounts a FUSE
// connection on it and answers the /dev/fuse descriptor that serves the
// mount; -1 with the errno in `error`. Root mounts by itself; a user who
// may not asks FUSE's own helper, for a mount of that user's (which lets
// root in too where /etc/fuse.conf lets users allow others).
[[nodiscard]] int MountViewAt(int folder, const SViewMount& mount, int& error);

} // namespace Qvt::DriveView
