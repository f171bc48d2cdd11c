// What the driver entry makes from other pieces of the driver: the image
// factory's driver variant, the platform factory of the build, the unit
// table and the units it makes, the mount service and ASPI layer that the
// NT platform factory makes, and the image chain a mount opens. A build
// names its pieces once, before its entry runs; tests name fakes. A piece
// the build does not name makes the entry fail with -99995, except the unit
// table and the mount service, whose own classes stand in.
#pragma once

#include <cstdint>

#include "Shared/Common/ErrorState.h"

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
    // The image chain: the medium of a mount from its key (null when none
    // was sent) and its mount info; with `skipOpen` the image files stay
    // closed until the first request. On failure nothing stays open.
    CErrorState (*openImageChain)(const uint8_t* key, uint32_t keyLength, const uint8_t* mountInfo,
                                  uint32_t mountInfoLength, bool skipOpen, CQvtMedium** medium) = nullptr;
    // Gives a unit the image of its saved record back, the files left
    // closed until its first request (the unit table does without when the
    // build names none).
    CErrorState (*restoreImageInfo)(CQvtLogicalUnit& unit) = nullptr;
};

const SQvtDriverParts& DriverParts();
void SetDriverParts(const SQvtDriverParts& parts);

} // namespace Qvt
