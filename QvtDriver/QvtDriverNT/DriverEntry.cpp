#include "QvtDriver/QvtDriverNT/DriverEntry.h"

#include "QvtDriver/QvtDriverNT/AdapterFacade.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/ExitList.h"

namespace Qvt {
namespace {

CErrorState Load(Nt::PDRIVER_OBJECT driverObject, Nt::PUNICODE_STRING registryPath)
{
    detail::RunStaticInitializers();
    CErrorState error = detail::SetDriverGlobals(driverObject, *registryPath);
    if (error.IsntError())
        error = CreateDriverFactories();
    if (error.IsntError())
        error = CQvtDriverSingletons::Instance()->CreateAll();
    if (error.IsntError())
        error = CQvtAdapterFacade::Instance()->StartPort(driverObject, registryPath);
    return error;
}

// Undoes whatever exists, newest first.
void TearDown()
{
    RemoveDeviceControlHook();
    if (CQvtDriverSingletons* singletons = CQvtDriverSingletons::Instance())
        singletons->DestroyAll();
    DestroyDriverFactories();
    RunExitList();
    detail::ClearDriverGlobals();
}

} // namespace

Nt::NTSTATUS DriverEntry(Nt::PDRIVER_OBJECT driverObject, Nt::PUNICODE_STRING registryPath)
{
    try {
        if (Load(driverObject, registryPath).IsntError()) {
            driverObject->DriverUnload = &DriverUnload;
            return Nt::STATUS_SUCCESS;
        }
    } catch (...) {
        // Nothing the entry calls is meant to throw; whatever did, the load
        // fails as cleanly as any other failure.
    }
    TearDown();
    return Nt::STATUS_DRIVER_INTERNAL_ERROR;
}

void DriverUnload(Nt::PDRIVER_OBJECT)
{
    TearDown();
}

} // namespace Qvt
