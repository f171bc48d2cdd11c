/*
 * Decides the device commands' outcomes from plain values, without widgets, so each rule reads
 * only its arguments. RowImageType turns a row into a device type. ImageFitsUnit matches that type
 * to a unit's group and backs TreeAcceptsImage. The drag checks, BrowseFilter and
 * CountChangeFollowUp stand alone, and CountChangeFollowUp reuses ShowsErrorBox to split refusals
 * into shown and silent.
 */
#include "QvtMainUI/DeviceActionRules.h"

#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/ImageRowModel.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvtDeviceMountInfo.h"

namespace Qvt {

bool IsOwnUnit(EDeviceGroup group)
{
    return group == EDeviceGroup::HardDisks || group == EDeviceGroup::Cdroms;
}

uint32_t RowImageType(const ImageNodeInfo& row)
{
    // A row without mount info gives 0 rather than a type.
    return row.mountInfo ? row.mountInfo->DeviceType() : 0;
}

bool ImageFitsUnit(EDeviceGroup group, uint32_t imageType)
{
    if (!IsImageType(imageType))
        return false;
    const bool cdImage = imageType == FILE_CDROM_IMAGE_TYPE;
    // Example: a CD image on a Cdroms node gives true, and the same image on a HardDisks node
    // gives false. Any other image type fits HardDisks only. OtherDrives and None match neither
    // arm.
    return (group == EDeviceGroup::Cdroms && cdImage) || (group == EDeviceGroup::HardDisks && !cdImage);
}

bool ImageDragAllowed(const ImageNodeInfo* selectedRow)
{
    return selectedRow != nullptr && IsImageType(RowImageType(*selectedRow));
}

bool DeviceDragAllowed(EDeviceGroup group, const DeviceNodeInfo* device)
{
    return IsOwnUnit(group) && device != nullptr && !device->imagePath.empty();
}

bool TreeAcceptsImage(EDeviceGroup group, bool rowSelected, uint32_t imageType, bool onItem)
{
    return rowSelected && onItem && ImageFitsUnit(group, imageType);
}

const char* BrowseFilter(EDeviceGroup group)
{
    return group == EDeviceGroup::Cdroms ? kImageFileFilter : kDiskImageFilter;
}

bool ShowsErrorBox(const CErrorState& error)
{
    return error.IsError() && error != CErrorState(eQvtError_Cancelled);
}

ECountChangeFollowUp CountChangeFollowUp(const CErrorState& answer, EOsVersion version)
{
    // A refused change arms nothing and asks for no restart.
    if (answer.IsError())
        return ShowsErrorBox(answer) ? ECountChangeFollowUp::ShowError : ECountChangeFollowUp::Nothing;
    // Every version from OSVER_NT4 to OSVER_NT4_SP_LATER, both ends included, counts as NT 4.
    const bool nt4 = version >= OSVER_NT4 && version <= OSVER_NT4_SP_LATER;
    return nt4 ? ECountChangeFollowUp::PromptReboot : ECountChangeFollowUp::RestartTimer;
}

} // namespace Qvt
