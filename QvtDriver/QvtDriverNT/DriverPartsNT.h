// The pieces the NT build of the driver is made of, named once for the
// program that loads it: the driver's own image factory, platform factory,
// ASPI layer, units and image chain, and which media leave a saved record.
// The unit table and mount service take their own classes.
#pragma once

#include "QvtDriver/QvtDriverNT/DriverParts.h"

namespace Qvt {

SQvtDriverParts NtDriverParts();

} // namespace Qvt
