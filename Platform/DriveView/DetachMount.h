// Takes a FUSE mount out of the tree at once (lazily: its connection ends
// when the last process inside has left). Used by the view for its own
// mounts and by the driver host for the mounts of its views.
#pragma once

#include <string>

namespace Qvt::DriveView {

void DetachMount(const std::string& path);

// The mount on the entry `name` of the folder `folder` holds (a descriptor),
// reached through that descriptor and never through a link at `name`, so
// that nothing placed on the way since the folder was checked is unmounted.
// A process that may not unmount asks FUSE's own helper with `path`, the
// same place by its name (the helper unmounts only the caller's own mounts).
void DetachMountAt(int folder, const std::string& name, const std::string& path);

} // namespace Qvt::DriveView
