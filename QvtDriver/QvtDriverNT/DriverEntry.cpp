/*
 * Loads and unloads the driver. Load runs the static initialisers, sets the globals, creates the
 * factories in kFactories order, creates every singleton and only then starts the port, stopping
 * at the first error. TearDown undoes these steps in reverse, and serves both a failed entry and
 * the unload, so it runs whatever point Load reached.
 */
#include "QvtDriver/QvtDriverNT/DriverEntry.h"

#include "QvtDriver/QvtDriverNT/AdapterFacade.h"
#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/ExitList.h"
#include "QvtDriver/QvtDriverNT/PlatformFactory.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Compress/CompressFactory.h"

namespace Qvt {
namespace {

// The factories and the set, in the order the entry makes them.
constexpr SSingletonStep kFactories[] = {
    {&CCommonImpFactoryNT::CreateInstance, &CCommonImpFactoryNT::DestroyInstance},
    {&CCipherFactory::CreateInstance, &CCipherFactory::DestroyInstance},
    {&CCompressFactory::CreateInstance, &CCompressFactory::DestroyInstance},
    {&CreatePartsImageFactory, &DestroyPartsImageFactory},
    {&CQvtPlatformFactory::CreateInstance, &CQvtPlatformFactory::DestroyInstance},
    {&CQvtDriverSingletons::CreateInstance, &CQvtDriverSingletons::DestroyInstance},
};

CErrorState Load(Nt::PDRIVER_OBJECT driverObject, Nt::PUNICODE_STRING registryPath)
{
    detail::RunStaticInitializers();
    CErrorState error = detail::SetDriverGlobals(driverObject, *registryPath);
    if (error.IsntError())
        error = CreateInOrder(kFactories);
    if (error.IsntError())
        error = CQvtDriverSingletons::Instance()->CreateAll();
    // The port is started last, only after every factory and singleton exists.
    if (error.IsntError())
        error = CQvtAdapterFacade::Instance()->StartPort(driverObject, registryPath);
    return error;
}

// Undoes whatever exists, newest first.
void TearDown()
{
    // The device-control entry is handed back before anything is destroyed.
    RemoveDeviceControlHook();
    if (CQvtDriverSingletons* singletons = CQvtDriverSingletons::Instance())
        singletons->DestroyAll();
    DestroyInReverse(kFactories);
    // The exit list runs after the factories are gone; it releases the Parameters path, which
    // ClearDriverGlobals leaves alone.
    RunExitList();
    detail::ClearDriverGlobals();
}

} // namespace

Nt::NTSTATUS DriverEntry(Nt::PDRIVER_OBJECT driverObject, Nt::PUNICODE_STRING registryPath)
{
    try {
        if (Load(driverObject, registryPath).IsntError()) {
            // The unload routine is set only after a successful load, because a failed entry has
            // already torn itself down.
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
