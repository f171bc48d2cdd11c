// CQvtScsiAdapter: the driver's one virtual SCSI adapter (one bus, path 0;
// targets 0 to 31; LUN 0) behind the port callbacks. It fills the port's
// registration record, configures the adapter when the port finds it (and
// then loads the saved units, installs the control hook and starts its
// timer), routes every request start-I/O receives to the unit it addresses,
// resets the bus and answers the port's adapter control. Its periodic
// timer node tells the port about bus changes within a tick.
//
// The inner object of CQvtAdapterFacade; a build's platform factory makes
// it, and may override the operations that differ on its system.
#pragma once

#include <cstdint>

#include "Platform/Kernel/ScsiPort.h"
#include "QvtDriver/QvtDriverNT/DriverComponent.h"

namespace Qvt {

class CQvtTimerNode;

class CQvtScsiAdapter : public CQvtDriverComponent {
public:
    // What the adapter tells the port about itself.
    static constexpr Nt::ULONG kMaximumTransferLength = 0x20000;
    static constexpr Nt::ULONG kMaximumPhysicalBreaks = 17;
    static constexpr uint8_t kTargetCount = 32;
    static constexpr uint8_t kInitiatorId = 31;
    static constexpr Nt::BOOLEAN kSupportedControlTypes[Nt::ScsiAdapterControlMax] = {
        Nt::TRUE, Nt::TRUE, Nt::TRUE, Nt::FALSE, Nt::FALSE}; // query, stop, restart; not the two configs

    // Its timer node comes from non-paged pool: -99998 without memory.
    CQvtScsiAdapter();
    ~CQvtScsiAdapter() override;

    // The registration record (zeroed by the caller): sizes, callbacks and
    // flags; interface type 0.
    virtual CErrorState FillInitData(Nt::HW_INITIALIZATION_DATA& record);
    virtual CErrorState RegisterPnpInterface(Nt::INTERFACE_TYPE interfaceType);
    // SP_RETURN_FOUND, or SP_RETURN_ERROR when the units could not be
    // loaded or made, or the hook not installed. `again` is always FALSE.
    virtual Nt::ULONG FindAdapter(Nt::PVOID deviceExtension, Nt::PVOID context, Nt::PVOID busInformation,
                                  Nt::PCHAR argumentString, Nt::PPORT_CONFIGURATION_INFORMATION config,
                                  Nt::PBOOLEAN again);
    virtual Nt::BOOLEAN InitializeAdapter();
    virtual Nt::BOOLEAN StartIo(Nt::PSCSI_REQUEST_BLOCK srb);
    // TRUE when every unit reset (the path id is not looked at).
    virtual Nt::BOOLEAN ResetBus(Nt::ULONG pathId);
    virtual Nt::SCSI_ADAPTER_CONTROL_STATUS AdapterControl(Nt::SCSI_ADAPTER_CONTROL_TYPE controlType,
                                                           Nt::PVOID parameters);
    virtual void StartTimer();
    virtual void StopTimer();
    // Each tick: a bus change set in the unit table goes to the port.
    virtual void OnTimerTick();

private:
    static void TimerCallback(void* context);
    Nt::BOOLEAN ExecuteScsi(Nt::PSCSI_REQUEST_BLOCK srb);

    CQvtTimerNode* mTimerNode = nullptr;
};

} // namespace Qvt
