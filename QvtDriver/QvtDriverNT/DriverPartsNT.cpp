#include "QvtDriver/QvtDriverNT/DriverPartsNT.h"

#include "QvtDriver/QvtDriverNT/AspiLayerNT.h"
#include "QvtDriver/QvtDriverNT/CdromUnit.h"
#include "QvtDriver/QvtDriverNT/DiskUnit.h"
#include "QvtDriver/QvtDriverNT/ImageChain.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/PlatformFactoryNT.h"
#include "Shared/Image/QvtDeviceMountInfo.h"

namespace Qvt {
namespace {

CErrorState OpenChain(const uint8_t* key, uint32_t keyLength, const uint8_t* mountInfo, uint32_t mountInfoLength,
                      bool skipOpen, CQvtMedium** medium)
{
    return OpenImageChain(key, keyLength, mountInfo, mountInfoLength, medium, skipOpen);
}

// A memory disk, or an image without a cipher: a record that holds no key
// can bring the image back at the next start.
bool KeepsImageRecord(const CQvtMedium& medium)
{
    const CQvtDeviceMountInfo* info = medium.MountInfo();
    if (info == nullptr)
        return false;
    if (info->IsMemDiskImageType())
        return true;
    return static_cast<const CQvtFileDeviceMountInfo*>(info)->CipherAlgorithm() == 0;
}

} // namespace

SQvtDriverParts NtDriverParts()
{
    SQvtDriverParts parts;
    parts.createImageFactory = &CreateDriverImageFactory;
    parts.destroyImageFactory = &DestroyDriverImageFactory;
    parts.newPlatformFactory = &NewPlatformFactoryNT;
    parts.newAspiLayer = &NewAspiLayerNT;
    parts.newUnit = [](bool isDisk) -> CQvtLogicalUnit* {
        return isDisk ? static_cast<CQvtLogicalUnit*>(new CQvtDiskUnit) : new CQvtCdromUnit;
    };
    parts.openImageChain = &OpenChain;
    parts.restoreImageInfo = [](CQvtLogicalUnit& unit) { return unit.RestoreImageInfo(); };
    parts.keepsImageRecord = &KeepsImageRecord;
    return parts;
}

} // namespace Qvt
