// What a build of the driver chooses before its entry runs: its image
// factory and its platform factory. Everything else the driver is made of
// comes from the platform factory (PlatformFactory.h), which tests fake. A
// factory the build does not name makes the entry fail with -99995.
#pragma once

#include "Base/ErrorState.h"

namespace Qvt {

class CQvtPlatformFactory;

struct SQvtDriverParts {
    // Create-once and destruction of the image factory; destroying an
    // absent one does nothing.
    CErrorState (*createImageFactory)() = nullptr;
    void (*destroyImageFactory)() = nullptr;
    // Allocates and constructs the platform factory (null without memory).
    CQvtPlatformFactory* (*newPlatformFactory)() = nullptr;
};

const SQvtDriverParts& DriverParts();
void SetDriverParts(const SQvtDriverParts& parts);

} // namespace Qvt
