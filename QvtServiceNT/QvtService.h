// The service class: its settings as the system knows the service and its
// handlers, which the framework calls on the service thread and which
// forward to the facade.
#pragma once

#include "Platform/Service/ServiceApplication.h"

namespace Qvt {

class CQvtServiceMain;

class TQvtService final : public Service::TService {
public:
    explicit TQvtService(CQvtServiceMain& facade);

    // Starts the facade when it was made without error (the result is not
    // looked at); the service counts as started either way.
    void ServiceStart(Service::TService* sender, bool& started);
    // Handles the control requests until the service thread is terminated.
    void ServiceExecute(Service::TService* sender);
    void ServiceStop(Service::TService* sender, bool& stopped);
    void ServiceShutdown(Service::TService* sender);
    // Bound to no event: the service does not pause.
    void ServicePause(Service::TService* sender, bool& paused);
    void ServiceContinue(Service::TService* sender, bool& continued);

private:
    CQvtServiceMain& mFacade;
};

} // namespace Qvt
