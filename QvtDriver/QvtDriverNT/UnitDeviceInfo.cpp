// What the control commands ask of a unit about its attached image.
#include <cstring>

#include "Base/LittleEndian.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"

namespace Qvt {

// Reads the medium pointer under the unit's lock, so a medium being attached or released at the
// same moment is seen either fully there or fully absent.
bool CQvtLogicalUnit::HoldsMedium()
{
    mLock.Lock();
    const bool holding = mMedium != nullptr;
    mLock.Unlock();
    return holding;
}

// The unit kind is stored before the lock is taken; every other byte is written under it, and only
// where it applies, so any field not set here keeps what the caller put there. With imageDetails
// false only the in-drive and attached bytes are filled.
void CQvtLogicalUnit::DescribeImage(QvtDeviceInfo& info, bool imageDetails)
{
    uint8_t* bytes = info.bytes;
    StoreLE32(bytes + QvtDeviceInfo::kUnitKind, GetUnitKind());
    mLock.Lock();
    bytes[QvtDeviceInfo::kMediumInDrive] = (mFlags & kMediumInDrive) != 0 ? 1 : 0;
    if (mMedium != nullptr) {
        bytes[QvtDeviceInfo::kImageAttached] = 1;
        const CQvtDeviceMountInfo* mountInfo = imageDetails ? mMedium->MountInfo() : nullptr;
        if (mountInfo != nullptr) {
            // The static_casts rest on these type tests. Only file images report encryption. A CD
            // image always reports read-only, while a disk image reports its own flag.
            if (mountInfo->IsFileDiskImageType() || mountInfo->IsFileCdromImageType()) {
                const auto* fileInfo = static_cast<const CQvtFileDeviceMountInfo*>(mountInfo);
                bytes[QvtDeviceInfo::kEncrypted] = fileInfo->CipherAlgorithm() != 0 ? 1 : 0;
                if (mountInfo->IsFileCdromImageType()) {
                    const auto* cdromInfo = static_cast<const CQvtFileCdromMountInfo*>(mountInfo);
                    bytes[QvtDeviceInfo::kReadOnly] = 1;
                    bytes[QvtDeviceInfo::kCompressed] = cdromInfo->CompressAlgorithm() != 0 ? 1 : 0;
                } else {
                    const auto* diskInfo = static_cast<const CQvtFileDiskMountInfo*>(mountInfo);
                    bytes[QvtDeviceInfo::kReadOnly] = diskInfo->ReadOnly() ? 1 : 0;
                }
            }
            // Bounded: the last byte of the field stays the terminating zero.
            const char* path = mountInfo->ControlFilePath();
            // A null path copies nothing, so the field stays as the caller left it.
            const size_t length = path != nullptr ? ::strnlen(path, QvtDeviceInfo::kImagePathSize - 1) : 0;
            std::memcpy(bytes + QvtDeviceInfo::kImagePath, path, length);
        }
    }
    mLock.Unlock();
}

} // namespace Qvt
