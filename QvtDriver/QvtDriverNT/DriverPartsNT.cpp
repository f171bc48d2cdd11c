/*
 * Names the NT build's parts: the driver's own image factory create and destroy, and the NT
 * platform factory's allocator.
 */
#include "QvtDriver/QvtDriverNT/DriverPartsNT.h"

#include "QvtDriver/QvtDriverNT/ImageChain.h"
#include "QvtDriver/QvtDriverNT/PlatformFactoryNT.h"

namespace Qvt {

SQvtDriverParts NtDriverParts()
{
    SQvtDriverParts parts;
    parts.createImageFactory = &CreateDriverImageFactory;
    parts.destroyImageFactory = &DestroyDriverImageFactory;
    parts.newPlatformFactory = &NewPlatformFactoryNT;
    return parts;
}

} // namespace Qvt
