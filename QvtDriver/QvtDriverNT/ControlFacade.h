// CQvtControlFacade: the driver singleton over the control hook, which takes
// the port's device-control requests before the port driver sees them. The
// adapter installs the hook when it is found.
#pragma once

#include "QvtDriver/QvtDriverNT/ControlHook.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"

namespace Qvt {

class CQvtControlFacade : public CQvtFacade<CQvtControlHook, &CQvtPlatformFactory::CreateControlHook>,
                          public CQvtSingleton<CQvtControlFacade> {
public:
    CErrorState InstallHook() { return mInner->InstallHook(); }
    bool HandleRequest(QvtControlRequest& request, bool& pending) { return mInner->HandleRequest(request, pending); }
};

} // namespace Qvt
