// The factories the NT build of the driver is made of, named once for the
// program that loads it: the driver's own image factory and the NT platform
// factory, which makes the rest.
#pragma once

#include "QvtDriver/QvtDriverNT/DriverParts.h"

namespace Qvt {

SQvtDriverParts NtDriverParts();

} // namespace Qvt
