// CQvtAspiFacade: the driver singleton over the ASPI layer, through which the
// units reach the system's storage stack and the service. The layer's
// operations for the units: ejecting a unit's medium through the system and
// finding the drive letter the system gave a unit.
#pragma once

#include <cstdint>

#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"

namespace Qvt {

class CQvtLogicalUnit;

// The build's layer supplies these; the base has no system to ask (-99995).
class CQvtAspiLayer : public CQvtDriverComponent {
public:
    // Sends the storage eject request to the unit's drive.
    virtual CErrorState EjectUnitMedium(CQvtLogicalUnit* unit);
    virtual CErrorState GetUnitDriveLetter(CQvtLogicalUnit* unit, uint8_t& letter);
};

class CQvtAspiFacade : public CQvtFacade<CQvtAspiLayer, &CQvtPlatformFactory::CreateAspiLayer>,
                       public CQvtSingleton<CQvtAspiFacade> {
public:
    CErrorState EjectUnitMedium(CQvtLogicalUnit* unit) { return mInner->EjectUnitMedium(unit); }
    CErrorState GetUnitDriveLetter(CQvtLogicalUnit* unit, uint8_t& letter)
    {
        return mInner->GetUnitDriveLetter(unit, letter);
    }
};

} // namespace Qvt
