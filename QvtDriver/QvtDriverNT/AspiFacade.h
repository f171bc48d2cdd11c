// CQvtAspiFacade: the driver singleton over the ASPI layer, through which the
// units reach the system's storage stack and the service. Its own operations
// come with the inner object; so far the façade carries the three every driver
// singleton has.
#pragma once

#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"

namespace Qvt {

class CQvtAspiLayer : public CQvtDriverComponent {};

class CQvtAspiFacade : public CQvtFacade<CQvtAspiLayer, &CQvtPlatformFactory::CreateAspiLayer>,
                       public CQvtSingleton<CQvtAspiFacade> {};

} // namespace Qvt
