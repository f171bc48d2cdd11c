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
    OnStart = [this](TService* sender, bool& started) { ServiceStart(sender, started); };
    OnExecute = [this](TService* sender) { ServiceExecute(sender); };
    OnStop = [this](TService* sender, bool& stopped) { ServiceStop(sender, stopped); };
    OnShutdown = [this](TService* sender) { ServiceShutdown(sender); };
}

void TQvtService::ServiceStart(TService*, bool& started)
{
    if (mFacade.IsntError())
        mFacade.Start();
    started = true;
}

void TQvtService::ServiceExecute(TService* sender)
{
    while (!sender->ServiceThread()->Terminated())
        sender->ServiceThread()->ProcessRequests(true);
}

void TQvtService::ServiceStop(TService*, bool& stopped)
{
    mFacade.Stop();
    stopped = true;
}

void TQvtService::ServiceShutdown(TService*)
{
    mFacade.Shutdown();
}

void TQvtService::ServicePause(TService*, bool& paused)
{
    mFacade.Pause();
    paused = true;
}

void TQvtService::ServiceContinue(TService*, bool& continued)
{
    mFacade.Continue();
    continued = true;
}

} // namespace Qvt
