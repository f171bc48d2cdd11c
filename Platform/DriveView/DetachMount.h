// Takes a FUSE mount out of the tree at once (lazily: its connection ends
// when the last process inside has left). Used by the view for its own
// mounts and by the driver host for the mounts of a view that ended.
#pragma once

#include <string>

namespace Qvt::DriveView {

void DetachMount(const std::string& path);

} // namespace Qvt::DriveView
