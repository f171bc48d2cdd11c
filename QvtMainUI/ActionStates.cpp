/*
 * Derives the command enable flags from a selection: all start off, the selected device node sets
 * the device flags from its group and record, and the selected image row sets the image flags,
 * each part on its own.
 */
#include "QvtMainUI/ActionStates.h"

#include "Base/QvtAssert.h"
#include "QvtMainUI/DeviceNodeInfo.h"

namespace Qvt {
namespace {

// The path's extension is ".QVT", whatever its case. Code page 936 never
// has a '.' as the second byte of a character, so the last four bytes tell.
bool IsControlFilePath(const std::string& path)
{
    constexpr char kExtension[] = ".QVT";
    if (path.size() < 4)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        char c = path[path.size() - 4 + i];
        // Only ASCII lowercase is folded, so "a.qVt" matches; bytes above 0x7F never equal a
        // letter of the extension.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != kExtension[i])
            return false;
    }
    return true;
}

} // namespace

SActionStates DecideActionStates(const SActionSelection& selection)
{
    SActionStates states;
    const EDeviceGroup group = selection.group;
    if (group != EDeviceGroup::None) {
        const DeviceNodeInfo* device = selection.device;
        QVT_ASSERT(device != nullptr);
        // Only HardDisks and Cdroms have their tray actions follow the medium; OtherDrives get
        // both.
        const bool ownUnit = group == EDeviceGroup::HardDisks || group == EDeviceGroup::Cdroms;
        const bool cdDrive = group == EDeviceGroup::Cdroms || group == EDeviceGroup::OtherDrives;
        states.unMountImage = ownUnit && !device->imagePath.empty();
        // For an ownUnit exactly one tray action is offered: mediumLoaded 0 gives load on and
        // eject off.
        states.loadTray = !ownUnit || device->mediumLoaded == 0;
        states.ejectTray = !ownUnit || device->mediumLoaded != 0;
        states.makeIsoImage = cdDrive && device->hasVolume;
        states.shellProperty = true;
        states.systemProperty = cdDrive;
    }
    // Independent of the device part, so a node and a row can both set flags.
    if (selection.imagePath != nullptr) {
        states.removeImage = true;
        states.repairImage = IsControlFilePath(*selection.imagePath);
    }
    return states;
}

} // namespace Qvt
