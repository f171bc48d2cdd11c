// CQvtControlFacade: the driver singleton over the control hook, which takes
// the port's device-control requests before the port driver sees them. The
// adapter installs the hook when it is found.
#pragma once

#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"

namespace Qvt {

class CQvtControlHook : public CQvtDriverComponent {
public:
    // Puts the hook routine into the driver object's device-control entry
    // (InstallDeviceControlHook, DriverGlobals.h).
    virtual CErrorState InstallHook() = 0;
};

class CQvtControlFacade : public CQvtFacade<CQvtControlHook, &CQvtPlatformFactory::CreateControlHook>,
                          public CQvtSingleton<CQvtControlFacade> {
public:
    CErrorState InstallHook() { return mInner->InstallHook(); }
};

} // namespace Qvt
