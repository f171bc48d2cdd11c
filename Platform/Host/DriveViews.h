// The drive views of the host's lettered units: for each unit with a medium
// the host runs a view program (qvtview, Platform/DriveView) as the unit's
// owner, with no further right, which serves the unit's volume file and,
// where the medium holds a file system the library knows, its drive folder,
// on mounts the host makes for it under the state root's drives/ folder and
// takes away again. A view is started when the unit's volume record says a
// medium came, and asked to let go when it says the medium changed or left;
// a view that ends on its own is restarted (a few times per medium). The
// storage stack asks the views to flush before a lock and to let go before a
// dismount or an eject, and hears from them whether files are open on the
// volume. What a killed view left mounted is taken away when its end is
// seen, and at the next host start.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace Nt::Host {

class IDriveViews {
public:
    virtual ~IDriveViews() = default;
    // Views start only from here on (the host's socket is listening by then).
    virtual void Enable() = 0;
    // Asks every view to flush and let go, and waits for them (the host still
    // serves their requests meanwhile); the storage stack asks them nothing
    // more.
    virtual void Stop() = 0;
};

// Takes away what earlier views left under the state root `root`'s drives/
// folder and makes the views of the lettered units with the view program
// `program`; the views join `socketGroup` (the group of a system host's
// socket; -1 for none) to reach the host. The storage stack tells them of
// every volume record and asks them to flush and let go until Stop. Null
// when drives/ cannot be the host's own folder (logged): no views then.
std::shared_ptr<IDriveViews> StartDriveViews(const std::string& root, const std::string& program, gid_t socketGroup);

} // namespace Nt::Host
