#include "QvtDriver/QvtDriverNT/DriverPartsNT.h"

#include "QvtDriver/QvtDriverNT/AspiLayerNT.h"
#include "QvtDriver/QvtDriverNT/CdromUnit.h"
#include "QvtDriver/QvtDriverNT/DiskUnit.h"
#include "QvtDriver/QvtDriverNT/ImageChain.h"
#include "QvtDriver/QvtDriverNT/PlatformFactoryNT.h"

namespace Qvt {

SQvtDriverParts NtDriverParts()
{
    SQvtDriverParts parts;
    parts.createImageFactory = &CreateDriverImageFactory;
    parts.destroyImageFactory = &DestroyDriverImageFactory;
    parts.newPlatformFactory = &NewPlatformFactoryNT;
    parts.newAspiLayer = &NewAspiLayerNT;
    parts.newUnit = [](bool isDisk) -> CQvtLogicalUnit* { return isDisk ? static_cast<CQvtLogicalUnit*>(new CQvtDiskUnit) : new CQvtCdromUnit; };
    return parts;
}

} // namespace Qvt
