// The user-mode classes of the three image kinds, as the holder's import
// makes them.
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
        return new CQvtFileCdromMountInfo;
    }
    return nullptr;
}

} // namespace Qvt
