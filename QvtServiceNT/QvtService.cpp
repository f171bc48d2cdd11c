/*
 * Makes the system service, whose start, stop and shutdown handlers pass on to the facade; start
 * and stop report success whatever the facade answers.
 */
#include "QvtServiceNT/QvtService.h"

#include "QvtServiceNT/QvtServiceMain.h"

namespace Qvt {

using namespace Service;

TQvtService::TQvtService(CQvtServiceMain& facade) : mFacade(facade)
{
    Name = "QvtService";
    DisplayName = "QvtService";
    StartType = EStartType::Auto;
    AllowStop = true;
    AllowPause = false;
    Interactive = true;
    LoadGroup = "ShellSvcGroup";
    ErrorSeverity = EErrorSeverity::Ignore;
    // Only start, execute, stop and shutdown are bound; pause and continue stay unbound, and
    // AllowPause is false.
    OnStart = [this](TService* sender, bool& started) { ServiceStart(sender, started); };
    OnExecute = [this](TService* sender) { ServiceExecute(sender); };
    OnStop = [this](TService* sender, bool& stopped) { ServiceStop(sender, stopped); };
    OnShutdown = [this](TService* sender) { ServiceShutdown(sender); };
}

void TQvtService::ServiceStart(TService*, bool& started)
{
    // A facade whose construction failed is never started, yet the service is reported as started.
    if (mFacade.IsntError())
        IgnoreError(mFacade.Start(), "the service counts as started either way");
    started = true;
}

void TQvtService::ServiceExecute(TService* sender)
{
    // The loop ends only when the framework terminates the service thread.
    while (!sender->ServiceThread()->Terminated())
        sender->ServiceThread()->ProcessRequests(true);
}

void TQvtService::ServiceStop(TService*, bool& stopped)
{
    IgnoreError(mFacade.Stop(), "the service counts as stopped either way");
    stopped = true;
}

void TQvtService::ServiceShutdown(TService*)
{
    IgnoreError(mFacade.Shutdown(), "the machine goes down either way");
}

void TQvtService::ServicePause(TService*, bool& paused)
{
    IgnoreError(mFacade.Pause(), "the service counts as paused either way");
    paused = true;
}

void TQvtService::ServiceContinue(TService*, bool& continued)
{
    IgnoreError(mFacade.Continue(), "the service counts as running either way");
    continued = true;
}

} // namespace Qvt
