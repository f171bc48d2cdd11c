// CQvtAdapterFacade: the driver singleton over the adapter, and the port
// callbacks that reach it. StartPort registers the driver with the SCSI
// port; the port's first HwFindAdapter makes the adapter the port's, and
// the device extension the port keeps for it holds the façade's address,
// through which every later callback finds it.
#pragma once

#include "Platform/Kernel/ScsiPort.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"
#include "QvtDriver/QvtDriverNT/ScsiAdapter.h"

namespace Qvt {

class CQvtAdapterFacade : public CQvtFacade<CQvtScsiAdapter, &CQvtPlatformFactory::CreateAdapter>,
                          public CQvtSingleton<CQvtAdapterFacade> {
public:
    // Fills the registration record, registers the interface type and
    // calls ScsiPortInitialize; a port failure is {0, status}.
    CErrorState StartPort(Nt::PDRIVER_OBJECT driverObject, Nt::PUNICODE_STRING registryPath);
    Nt::PVOID GetDeviceExtension() const;

    Nt::ULONG FindAdapter(Nt::PVOID deviceExtension, Nt::PVOID context, Nt::PVOID busInformation,
                          Nt::PCHAR argumentString, Nt::PPORT_CONFIGURATION_INFORMATION config, Nt::PBOOLEAN again)
    {
        return mInner->FindAdapter(deviceExtension, context, busInformation, argumentString, config, again);
    }
    Nt::BOOLEAN InitializeAdapter() { return mInner->InitializeAdapter(); }
    Nt::BOOLEAN StartIo(Nt::PSCSI_REQUEST_BLOCK srb) { return mInner->StartIo(srb); }
    Nt::BOOLEAN ResetBus(Nt::ULONG pathId) { return mInner->ResetBus(pathId); }
    Nt::SCSI_ADAPTER_CONTROL_STATUS AdapterControl(Nt::SCSI_ADAPTER_CONTROL_TYPE controlType, Nt::PVOID parameters)
    {
        return mInner->AdapterControl(controlType, parameters);
    }

    // The port callbacks. Only the first HwFindAdapter goes on; a later one
    // answers SP_RETURN_NOT_FOUND.
    static Nt::ULONG HwFindAdapter(Nt::PVOID deviceExtension, Nt::PVOID context, Nt::PVOID busInformation,
                                   Nt::PCHAR argumentString, Nt::PPORT_CONFIGURATION_INFORMATION config,
                                   Nt::PBOOLEAN again);
    static Nt::BOOLEAN HwInitialize(Nt::PVOID deviceExtension);
    static Nt::BOOLEAN HwStartIo(Nt::PVOID deviceExtension, Nt::PSCSI_REQUEST_BLOCK srb);
    static Nt::BOOLEAN HwResetBus(Nt::PVOID deviceExtension, Nt::ULONG pathId);
    static Nt::SCSI_ADAPTER_CONTROL_STATUS HwAdapterControl(Nt::PVOID deviceExtension,
                                                            Nt::SCSI_ADAPTER_CONTROL_TYPE controlType,
                                                            Nt::PVOID parameters);
};

} // namespace Qvt
