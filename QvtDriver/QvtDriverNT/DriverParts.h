// What the driver entry makes from other pieces of the driver: the image
// factory's driver variant, the platform factory of the build, the unit
// table and the units it makes. A build names its pieces once, before its
// entry runs; tests name fakes. A piece the build does not name makes the entry fail with -99995.
#pragma once

#include "Shared/Common/ErrorState.h"

namespace Qvt {

class CQvtPlatformFactory;
class CQvtUnitTable;
class CQvtLogicalUnit;

struct SQvtDriverParts {
    // Create-once and destruction of the image factory; destroying an
    // absent one does nothing.
    CErrorState (*createImageFactory)() = nullptr;
    void (*destroyImageFactory)() = nullptr;
    // Allocate and construct (null without memory).
    CQvtPlatformFactory* (*newPlatformFactory)() = nullptr;
    CQvtUnitTable* (*newUnitTable)() = nullptr;
    // A disk unit or a CD unit, not yet on the bus.
    CQvtLogicalUnit* (*newUnit)(bool isDisk) = nullptr;
};

const SQvtDriverParts& DriverParts();
void SetDriverParts(const SQvtDriverParts& parts);

} // namespace Qvt
