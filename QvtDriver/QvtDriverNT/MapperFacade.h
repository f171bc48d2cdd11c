// CQvtMapperFacade: the driver singleton over the buffer mapper, which locks
// and maps the buffers that control requests name. Its own operations come
// with the inner object; so far the façade carries the three every driver
// singleton has.
#pragma once

#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"

namespace Qvt {

class CQvtBufferMapper : public CQvtDriverComponent {};

class CQvtMapperFacade : public CQvtFacade<CQvtBufferMapper, &CQvtPlatformFactory::CreateBufferMapper>,
                         public CQvtSingleton<CQvtMapperFacade> {};

} // namespace Qvt
