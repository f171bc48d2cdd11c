/*
 * Connects the SCSI port's callbacks to the singleton façade and, through it, to the inner
 * adapter. StartPort asks the adapter to fill the registration record and register its interface
 * type, and only then hands the record to ScsiPortInitialize. HwFindAdapter has to run first on a
 * device extension, because it writes the façade's address into the extension's first pointer.
 * Every other callback reads that pointer back, so a callback on an extension that was never
 * claimed would read whatever the extension holds.
 */
#include "QvtDriver/QvtDriverNT/AdapterFacade.h"

#include "QvtDriver/QvtDriverNT/DriverGlobals.h"

namespace Qvt {
namespace {

// Reads the façade address that HwFindAdapter stored at the start of the extension.
CQvtAdapterFacade* FacadeOf(Nt::PVOID deviceExtension)
{
    return *static_cast<CQvtAdapterFacade**>(deviceExtension);
}

} // namespace

CErrorState CQvtAdapterFacade::StartPort(Nt::PDRIVER_OBJECT driverObject, Nt::PUNICODE_STRING registryPath)
{
    Nt::HW_INITIALIZATION_DATA record = {};
    CErrorState error = mInner->FillInitData(record);
    // Registration runs only if the record was filled. Either failure returns before the port sees
    // the record.
    if (error.IsntError())
        error = mInner->RegisterPnpInterface(record.AdapterInterfaceType);
    if (error.IsError())
        return error;
    const Nt::ULONG status = Nt::ScsiPortInitialize(driverObject, registryPath, &record, nullptr);
    // A nonzero port status becomes an error whose code is 0 and whose second value is the status;
    // a zero status is success.
    return status != 0 ? CErrorState(0, status) : CErrorState();
}

Nt::PVOID CQvtAdapterFacade::GetDeviceExtension() const
{
    // Answers the extension that HwFindAdapter claimed.
    return AdapterDeviceExtension();
}

Nt::ULONG CQvtAdapterFacade::HwFindAdapter(Nt::PVOID deviceExtension, Nt::PVOID context, Nt::PVOID busInformation,
                                           Nt::PCHAR argumentString, Nt::PPORT_CONFIGURATION_INFORMATION config,
                                           Nt::PBOOLEAN again)
{
    // Only the first claim succeeds. Clearing `again` tells the port not to call again for another
    // adapter.
    if (!ClaimAdapterDeviceExtension(deviceExtension)) {
        *again = Nt::FALSE;
        return Nt::SP_RETURN_NOT_FOUND;
    }
    // The pointer is stored before FindAdapter runs, so it is in place for every callback that
    // follows.
    CQvtAdapterFacade* facade = Instance();
    *static_cast<CQvtAdapterFacade**>(deviceExtension) = facade;
    return facade->FindAdapter(deviceExtension, context, busInformation, argumentString, config, again);
}

Nt::BOOLEAN CQvtAdapterFacade::HwInitialize(Nt::PVOID deviceExtension)
{
    return FacadeOf(deviceExtension)->InitializeAdapter();
}

Nt::BOOLEAN CQvtAdapterFacade::HwStartIo(Nt::PVOID deviceExtension, Nt::PSCSI_REQUEST_BLOCK srb)
{
    return FacadeOf(deviceExtension)->StartIo(srb);
}

Nt::BOOLEAN CQvtAdapterFacade::HwResetBus(Nt::PVOID deviceExtension, Nt::ULONG pathId)
{
    return FacadeOf(deviceExtension)->ResetBus(pathId);
}

Nt::SCSI_ADAPTER_CONTROL_STATUS CQvtAdapterFacade::HwAdapterControl(Nt::PVOID deviceExtension,
                                                                    Nt::SCSI_ADAPTER_CONTROL_TYPE controlType,
                                                                    Nt::PVOID parameters)
{
    return FacadeOf(deviceExtension)->AdapterControl(controlType, parameters);
}

} // namespace Qvt
