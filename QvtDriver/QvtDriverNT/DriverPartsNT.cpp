#include "QvtDriver/QvtDriverNT/DriverPartsNT.h"

#include "QvtDriver/QvtDriverNT/AspiLayerNT.h"
#include "QvtDriver/QvtDriverNT/ImageChain.h"
#include "QvtDriver/QvtDriverNT/PlatformFactoryNT.h"
#include "QvtDriver/QvtDriverNT/UnitTable.h"

namespace Qvt {

SQvtDriverParts NtDriverParts()
{
    SQvtDriverParts parts;
    parts.createImageFactory = &CreateDriverImageFactory;
    parts.destroyImageFactory = &DestroyDriverImageFactory;
    parts.newPlatformFactory = &NewPlatformFactoryNT;
    parts.newAspiLayer = &NewAspiLayerNT;
    parts.newUnit = &NewDriverUnit;
    return parts;
}

} // namespace Qvt
