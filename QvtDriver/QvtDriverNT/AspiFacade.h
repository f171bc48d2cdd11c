// CQvtAspiFacade: the driver singleton over the ASPI layer, through which the
// units reach the system's storage stack and the service. Each operation
// forwards to the layer's operation of the same name.
#pragma once

#include <cstdint>

#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"

namespace Qvt {

class CQvtAspiLayer : public CQvtDriverComponent {
public:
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
    CErrorState GetBytesPerSector(char driveLetter, uint32_t* bytesPerSector)
    {
        return mInner->GetBytesPerSector(driveLetter, bytesPerSector);
    }
};

} // namespace Qvt
