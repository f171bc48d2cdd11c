// What the device actions decide without widgets: which images fit a unit
// (its mount submenu lists them, a drop on it takes them), which drags may
// start, the browse dialog's filter of a unit, and what follows the driver's
// answer to a change of the unit counts.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "QvtMainUI/ActionStates.h"
#include "Shared/Common/WindowsVersion.h"

namespace Qvt {

struct DeviceNodeInfo;
struct ImageNodeInfo;

// Whether a node of `group` is one of the driver's own units, which mount
// and unmount images.
bool IsOwnUnit(EDeviceGroup group);

// The device type of a row's image; 0 when it cannot be read (the row shows
// the picture of an unreadable image).
uint32_t RowImageType(const ImageNodeInfo& row);

// Whether an image of `imageType` fits a unit of `group`: a CD-ROM unit takes
// CD images, a hard-disk unit every other kind. An unreadable image (0)
// fits no unit, and no image fits another drive.
bool ImageFitsUnit(EDeviceGroup group, uint32_t imageType);

// A drag from the image list starts only with a row selected whose image
// can be read.
bool ImageDragAllowed(const ImageNodeInfo* selectedRow);

// A drag from the device tree starts only from an own unit that holds an
// image.
bool DeviceDragAllowed(EDeviceGroup group, const DeviceNodeInfo* device);

// Whether the tree takes the image of the list's selected row (`imageType`,
// see RowImageType; no row: `rowSelected` false) on a node of `group` when
// the pointer is `onItem` (over the node's picture or caption).
bool TreeAcceptsImage(EDeviceGroup group, bool rowSelected, uint32_t imageType, bool onItem);

// The browse entry's dialog filter for a unit of `group`: a hard-disk unit
// takes control files, a CD-ROM unit control files and ISO images (the
// image list's own filter).
inline constexpr char kDiskImageFilter[] = "所有镜像文件(*.QVT)|*.QVT";
const char* BrowseFilter(EDeviceGroup group);

// Whether a failure is shown: every pair but the clear one and the user's
// cancel, {-99987, 0}.
bool ShowsErrorBox(const CErrorState& error);

// What follows the driver's answer to new unit counts.
enum class ECountChangeFollowUp {
    Nothing,      // refused with the user's cancel: nothing is shown
    ShowError,    // refused: the pair goes to the error box
    RestartTimer, // the surplus units go when the timer fires
    PromptReboot, // NT 4 takes the change at the next start
};
ECountChangeFollowUp CountChangeFollowUp(const CErrorState& answer, EOsVersion version);

} // namespace Qvt
