// The pieces the NT build of the driver is made of, named once for the
// program that loads it: the driver's own image factory, platform factory,
// ASPI layer and units. The unit table, mount service and image chain take
// their own classes when the parts leave them unnamed.
#pragma once

#include "QvtDriver/QvtDriverNT/DriverParts.h"

namespace Qvt {

SQvtDriverParts NtDriverParts();

} // namespace Qvt
