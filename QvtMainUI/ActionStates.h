// Which of the console's commands can run, decided from what is selected:
// the device tree's node (by the group its parent is) with its record, and
// the image list's row. The form applies the answer to its actions; every
// action not named here stays enabled.
#pragma once

#include <string>

namespace Qvt {

struct DeviceNodeInfo;

// The parent of the tree's selected node: one of the three device groups,
// or none (no node selected, or a node that is no device).
enum class EDeviceGroup { None, HardDisks, Cdroms, OtherDrives };

struct SActionSelection {
    EDeviceGroup group = EDeviceGroup::None;
    const DeviceNodeInfo* device = nullptr; // the node's record; set with a group
    const std::string* imagePath = nullptr; // the selected row's image path; null without a row
};

struct SActionStates {
    bool unMountImage = false;
    bool loadTray = false;
    bool ejectTray = false;
    bool makeIsoImage = false;
    bool shellProperty = false; // also actExplorer
    bool systemProperty = false;
    bool removeImage = false; // also actLocateImage and actWipeImage
    bool repairImage = false;
};

SActionStates DecideActionStates(const SActionSelection& selection);

} // namespace Qvt
