/*
 * Runs the service program as one copy per machine. It makes the facade, takes the single-instance
 * mutex, and only then publishes the window and runs the service application. A copy that cannot
 * take the mutex returns 0, or 1 when asked to install or remove the unit. Exceptions are printed
 * to stderr and leave the status as it was.
 */
#include "QvtServiceNT/QvtServiceEntry.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "Platform/Messages/Logind/LogindBridge.h"
#include "Platform/Service/ServiceApplication.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "QvtServiceNT/QvtService.h"
#include "QvtServiceNT/QvtServiceMain.h"

namespace Qvt {
namespace {

int RunService(CQvtServiceMain& facade, const std::vector<std::string>& arguments)
{
    // The window is published only here, by the copy that holds the mutex.
    facade.PublishWindow();
    Service::TServiceApplication application;
    std::unique_ptr<Messages::CLogindBridge> bridge;
    // There is no bridge when the arguments install or remove the unit; otherwise logind's signal
    // is posted to the application as a shutdown control.
    if (!Service::TServiceApplication::Registers(arguments))
        bridge = std::make_unique<Messages::CLogindBridge>(
            [&application] { application.PostControl(Service::EServiceControl::Shutdown); });
    application.Initialize();
    TQvtService service(facade);
    application.CreateForm(service);
    const int status = application.Run(arguments);
    // The bridge is ended as soon as Run returns, before service and application are destroyed, so
    // its callback cannot post to them in the meantime.
    bridge.reset();
    return status;
}

} // namespace

int QvtServiceEntry(const std::vector<std::string>& arguments, SQvtServiceSeams seams)
{
    int status = 0;
    try {
        CQvtServiceMain facade(std::move(seams));
        const CQvtObjectName name(kQvtServiceInstanceMutexName);
        Win32::HANDLE mutex = nullptr;
        CErrorState error = Core::QvtCreateNamedMutex(name.Text(), &mutex);
        if (error.IsntError())
            error = Core::QvtWaitNamedMutex(mutex, kQvtInstanceWaitMilliseconds);
        if (error.IsntError()) {
            status = RunService(facade, arguments);
        } else if (Service::TServiceApplication::Registers(arguments)) {
            std::fputs("QvtService runs: stop it before its unit is installed or removed\n", stderr);
            status = 1;
        }
        // Only the handle is closed; the mutex is never released.
        if (mutex != nullptr)
            Core::QvtCloseSyncHandle(mutex);
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "QvtServiceNT: %s\n", exception.what());
    } catch (...) {
        std::fputs("QvtServiceNT: an unknown exception\n", stderr);
    }
    return status;
}

} // namespace Qvt
