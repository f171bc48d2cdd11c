// CQvtAspiFacade: the driver singleton over the ASPI layer, through which the
// units reach the system's storage stack and the service. The control
// protocol reaches it for the service's notify event, the CD-audio notice and
// the ASPI pass-through; the units, to eject a unit's medium through the
// system and to find the drive letter the system gave a unit. Its other
// operations come with the layer.
#pragma once

#include <cstdint>

#include "Platform/Kernel/NtTypes.h"
#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {

class CQvtLogicalUnit;

class CQvtAspiLayer : public CQvtDriverComponent {
public:
    // Releases the event registered before; a handle of the sender's
    // process (0: none) then becomes the event a posted notice signals.
    // -99989 with the system status when it is no event.
    virtual CErrorState SetChangeEvent(Nt::HANDLE event) = 0;
    // The unit operations; a layer without a system to ask answers -99995.
    // Sends the storage eject request to the unit's drive.
    virtual CErrorState EjectUnitMedium(CQvtLogicalUnit* unit);
    virtual CErrorState GetUnitDriveLetter(CQvtLogicalUnit* unit, uint8_t& letter);
    // Copies the pending notice out and clears its kind, start and length.
    virtual CErrorState GetNotice(QvtDriverNotice& notice) = 0;
    // Runs the ASPI request block at the sender's pointer.
    virtual CErrorState ExecuteAspiRequest(QvtUserPtr32 requestBlock) = 0;
};

class CQvtAspiFacade : public CQvtFacade<CQvtAspiLayer, &CQvtPlatformFactory::CreateAspiLayer>,
                       public CQvtSingleton<CQvtAspiFacade> {
public:
    CErrorState SetChangeEvent(Nt::HANDLE event) { return mInner->SetChangeEvent(event); }
    CErrorState EjectUnitMedium(CQvtLogicalUnit* unit) { return mInner->EjectUnitMedium(unit); }
    CErrorState GetUnitDriveLetter(CQvtLogicalUnit* unit, uint8_t& letter)
    {
        return mInner->GetUnitDriveLetter(unit, letter);
    }
    CErrorState GetNotice(QvtDriverNotice& notice) { return mInner->GetNotice(notice); }
    CErrorState ExecuteAspiRequest(QvtUserPtr32 requestBlock) { return mInner->ExecuteAspiRequest(requestBlock); }
};

} // namespace Qvt
