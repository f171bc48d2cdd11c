// What the driver entry makes from other pieces of the driver: the image
// factory's driver variant, the platform factory of the build and the unit
// table, and the mount service and ASPI layer that the NT platform factory
// makes. A build names its pieces once, before its entry runs; tests name
// fakes. A piece the build does not name makes the entry fail with -99995.
#pragma once

#include "Shared/Common/ErrorState.h"

namespace Qvt {

class CQvtPlatformFactory;
class CQvtUnitTable;
class CQvtMountService;
class CQvtAspiLayer;

struct SQvtDriverParts {
    // Create-once and destruction of the image factory; destroying an
    // absent one does nothing.
    CErrorState (*createImageFactory)() = nullptr;
    void (*destroyImageFactory)() = nullptr;
    // Allocate and construct (null without memory).
    CQvtPlatformFactory* (*newPlatformFactory)() = nullptr;
    CQvtUnitTable* (*newUnitTable)() = nullptr;
    CQvtMountService* (*newMountService)() = nullptr;
    CQvtAspiLayer* (*newAspiLayer)() = nullptr;
};

const SQvtDriverParts& DriverParts();
void SetDriverParts(const SQvtDriverParts& parts);

} // namespace Qvt
