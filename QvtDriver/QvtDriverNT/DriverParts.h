// What the driver entry makes from other pieces of the driver: the image
// factory's driver variant, the platform factory of the build, the unit
// table and the units it makes, the mount service and ASPI layer that the
// NT platform factory makes, and the image chain a mount opens. A build
// names its pieces once, before its entry runs; tests name fakes. A piece
// the build does not name makes the entry fail with -99995, except the unit
// table, the mount service and the image chain, whose own code stands in.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"

namespace Qvt {

class CQvtPlatformFactory;
class CQvtUnitTable;
class CQvtMountService;
class CQvtAspiLayer;
class CQvtLogicalUnit;
class CQvtMedium;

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
    // A disk unit or a CD unit, not yet on the bus.
    CQvtLogicalUnit* (*newUnit)(bool isDisk) = nullptr;
    // Stand-ins for the image chain (ImageChain.h), which the driver uses
    // when none is named: the medium of a mount from its key and its blob,
    // and a unit's image brought back from its saved record.
    CErrorState (*openImageChain)(const uint8_t* key, uint32_t keyLength, const uint8_t* blob, uint32_t blobLength,
                                  CQvtMedium** medium, bool skipOpen) = nullptr;
    CErrorState (*restoreImageInfo)(CQvtLogicalUnit& unit) = nullptr;
};

const SQvtDriverParts& DriverParts();
void SetDriverParts(const SQvtDriverParts& parts);

} // namespace Qvt
