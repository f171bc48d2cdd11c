// The driver's classes of the three image kinds, as the holder's import
// makes them: a CD image's compress index stays in the control file.
#include "QvtDriver/QvtDriverNT/DriverCdromMountInfo.h"
#include "Shared/Image/QvtMountInfo.h"

namespace Qvt {

CQvtDeviceMountInfo* NewDeviceMountInfo(uint32_t deviceType)
{
    switch (deviceType) {
    case MEM_DISK_IMAGE_TYPE:
        return new CQvtMemDiskMountInfo;
    case FILE_DISK_IMAGE_TYPE:
        return new CQvtFileDiskMountInfo;
    case FILE_CDROM_IMAGE_TYPE:
        return new CQvtDriverCdromMountInfo;
    }
    return nullptr;
}

} // namespace Qvt
