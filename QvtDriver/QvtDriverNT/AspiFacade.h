// CQvtAspiFacade: the driver singleton over the ASPI layer, through which the
// units reach the system's storage stack and the service. The control
// protocol reaches it for the service's notify event, the CD-audio notice and
// the ASPI pass-through; a data file's open for its volume's sector size; its
// other operations come with the layer.
#pragma once

#include <cstdint>

#include "Platform/Kernel/NtTypes.h"
#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {

class CQvtAspiLayer : public CQvtDriverComponent {
public:
    // Releases the event registered before; a handle of the sender's
    // process (0: none) then becomes the event a posted notice signals.
    // -99989 with the system status when it is no event.
    virtual CErrorState SetChangeEvent(Nt::HANDLE event) = 0;
    // Copies the pending notice out and clears its kind, start and length.
    virtual CErrorState GetNotice(QvtDriverNotice& notice) = 0;
    // Runs the ASPI request block at the sender's pointer.
    virtual CErrorState ExecuteAspiRequest(QvtUserPtr32 requestBlock) = 0;
    // The bytes per sector of the drive with this letter, from its
    // geometry. A layer that cannot tell answers -99995.
    virtual CErrorState GetBytesPerSector(char driveLetter, uint32_t* bytesPerSector)
    {
        static_cast<void>(driveLetter);
        *bytesPerSector = 0;
        return CErrorState(eQvtError_FeatureUnavailable);
    }
};

class CQvtAspiFacade : public CQvtFacade<CQvtAspiLayer, &CQvtPlatformFactory::CreateAspiLayer>,
                       public CQvtSingleton<CQvtAspiFacade> {
public:
    CErrorState SetChangeEvent(Nt::HANDLE event) { return mInner->SetChangeEvent(event); }
    CErrorState GetNotice(QvtDriverNotice& notice) { return mInner->GetNotice(notice); }
    CErrorState ExecuteAspiRequest(QvtUserPtr32 requestBlock) { return mInner->ExecuteAspiRequest(requestBlock); }
    CErrorState GetBytesPerSector(char driveLetter, uint32_t* bytesPerSector)
    {
        return mInner->GetBytesPerSector(driveLetter, bytesPerSector);
    }
};

} // namespace Qvt
