// CQvtMountFacade: the driver singleton over the mount service, the worker
// thread that carries out the queued control commands. Its own operations come
// with the inner object; so far the façade carries the three every driver
// singleton has.
#pragma once

#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"

namespace Qvt {

class CQvtMountService : public CQvtDriverComponent {};

class CQvtMountFacade : public CQvtFacade<CQvtMountService, &CQvtPlatformFactory::CreateMountService>,
                        public CQvtSingleton<CQvtMountFacade> {};

} // namespace Qvt
