/*
 * Implements the virtual SCSI miniport. FillInitData gives the port the facade's entry points.
 * FindAdapter sets a one-bus configuration and loads or creates the units. StartIo dispatches each
 * request block to the logical unit at its target and completes it at once unless the unit's
 * worker owns it. A periodic timer, started when the adapter is found and stopped or restarted
 * through AdapterControl, reports bus changes recorded in the unit table.
 */
#include "QvtDriver/QvtDriverNT/ScsiAdapter.h"

#include <algorithm>
#include <cstring>

#include "QvtDriver/QvtDriverNT/AdapterFacade.h"
#include "QvtDriver/QvtDriverNT/ControlFacade.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/UnitTable.h"

namespace Qvt {
namespace {

constexpr uint8_t kMinimumCdbLength = 6;
// Returned together with a selection timeout when no unit sits at the target.
constexpr uint8_t kSelectionTimeOutScsiStatus = 0xFF;

// Sense of the requests start-I/O refuses itself.
constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kInvalidFieldInCdb = 0x24;
constexpr uint8_t kLogicalUnitNotSupported = 0x25;

void Notify(Nt::SCSI_NOTIFICATION_TYPE type)
{
    Nt::ScsiPortNotification(type, AdapterDeviceExtension());
}

} // namespace

CQvtScsiAdapter::CQvtScsiAdapter() : mTimerNode(new CQvtTimerNode)
{
    // A failed allocation is reported through this object's error pair.
    if (mTimerNode == nullptr)
        SetError(eQvtError_OutOfMemory);
}

CQvtScsiAdapter::~CQvtScsiAdapter()
{
    delete mTimerNode;
}

CErrorState CQvtScsiAdapter::FillInitData(Nt::HW_INITIALIZATION_DATA& record)
{
    record.HwInitializationDataSize = sizeof(Nt::HW_INITIALIZATION_DATA);
    record.AdapterInterfaceType = Nt::Internal;
    record.HwInitialize = &CQvtAdapterFacade::HwInitialize;
    record.HwStartIo = &CQvtAdapterFacade::HwStartIo;
    record.HwFindAdapter = &CQvtAdapterFacade::HwFindAdapter;
    record.HwResetBus = &CQvtAdapterFacade::HwResetBus;
    // The device extension holds only one facade pointer.
    record.DeviceExtensionSize = sizeof(CQvtAdapterFacade*);
    record.SpecificLuExtensionSize = 0;
    // Each request gets a QvtSrbExtension, which StartIo zeroes before dispatching.
    record.SrbExtensionSize = sizeof(QvtSrbExtension);
    record.NumberOfAccessRanges = 0;
    record.MapBuffers = Nt::TRUE;
    record.AutoRequestSense = Nt::TRUE;
    return {};
}

CErrorState CQvtScsiAdapter::RegisterPnpInterface(Nt::INTERFACE_TYPE)
{
    return {};
}

Nt::ULONG CQvtScsiAdapter::FindAdapter(Nt::PVOID, Nt::PVOID, Nt::PVOID, Nt::PCHAR,
                                       Nt::PPORT_CONFIGURATION_INFORMATION config, Nt::PBOOLEAN again)
{
    *again = Nt::FALSE;
    config->NumberOfBuses = 1;
    config->ScatterGather = Nt::FALSE;
    config->CachesData = Nt::TRUE;
    config->AutoRequestSense = Nt::TRUE;
    config->MapBuffers = Nt::TRUE;
    config->BusInterruptLevel = 0;
    config->MaximumNumberOfTargets = kTargetCount;
    config->InitiatorBusId[0] = kInitiatorId;
    // Example: SP_UNINITIALIZED_VALUE or any value above kMaximumTransferLength becomes
    // kMaximumTransferLength; a smaller value is kept.
    if (config->MaximumTransferLength == Nt::SP_UNINITIALIZED_VALUE ||
        config->MaximumTransferLength > kMaximumTransferLength)
        config->MaximumTransferLength = kMaximumTransferLength;
    if (config->NumberOfPhysicalBreaks == Nt::SP_UNINITIALIZED_VALUE ||
        config->NumberOfPhysicalBreaks > kMaximumPhysicalBreaks)
        config->NumberOfPhysicalBreaks = kMaximumPhysicalBreaks;

    // The saved units, or one disk and one CD unit in their place.
    CQvtUnitTable* table = CQvtUnitTable::Instance();
    CErrorState error = table->LoadConfiguration();
    if (error.IsError()) {
        // Any failure in this chain skips the remaining steps, and FindAdapter then answers
        // SP_RETURN_ERROR without starting the timer.
        error = table->CreateUnitAtFreeTarget(true);
        if (error.IsntError())
            error = table->CreateUnitAtFreeTarget(false);
        if (error.IsntError())
            error = table->SaveConfiguration();
    }
    if (error.IsntError())
        error = CQvtControlFacade::Instance()->InstallHook();
    if (error.IsError())
        return Nt::SP_RETURN_ERROR;
    StartTimer();
    return Nt::SP_RETURN_FOUND;
}

Nt::BOOLEAN CQvtScsiAdapter::InitializeAdapter()
{
    return Nt::TRUE;
}

Nt::BOOLEAN CQvtScsiAdapter::StartIo(Nt::PSCSI_REQUEST_BLOCK srb)
{
    auto* extension = static_cast<QvtSrbExtension*>(srb->SrbExtension);
    // Clearing the extension makes WorkerOwned and CompletionDeferred start at 0 for every
    // request.
    std::memset(extension, 0, sizeof *extension);
    srb->SrbStatus = Nt::SRB_STATUS_PENDING;
    srb->ScsiStatus = Nt::SCSISTAT_GOOD;

    Nt::BOOLEAN answer = Nt::TRUE;
    switch (srb->Function) {
    case Nt::SRB_FUNCTION_EXECUTE_SCSI:
        answer = ExecuteScsi(srb);
        break;
    case Nt::SRB_FUNCTION_SHUTDOWN:
    case Nt::SRB_FUNCTION_FLUSH:
        // The file system above asks for its writes to be durable; the
        // unit's answer says whether they are.
        if (CQvtLogicalUnit* unit =
                CQvtUnitTable::Instance()->FindUnitByPath(srb->PathId, srb->TargetId, srb->Lun, true))
            answer = unit->ExecuteSrb(srb);
        else
            srb->SrbStatus = Nt::SRB_STATUS_SUCCESS;
        break;
    case Nt::SRB_FUNCTION_ABORT_COMMAND:
        // Aborts are never carried out; the port sees ABORT_FAILED.
        srb->SrbStatus = Nt::SRB_STATUS_ABORT_FAILED;
        break;
    case Nt::SRB_FUNCTION_RESET_BUS:
        answer = ResetBus(srb->PathId);
        break;
    default:
        // Control requests among them: the hook takes those before the port.
        srb->SrbStatus = Nt::SRB_STATUS_INVALID_REQUEST;
        break;
    }

    // A request the unit's worker owns is completed by the timer.
    if (extension->WorkerOwned)
        extension->CompletionDeferred = 1;
    else
        Nt::ScsiPortNotification(Nt::RequestComplete, AdapterDeviceExtension(), srb);
    // NextRequest is sent for deferred requests too, so the port keeps sending new ones while a
    // worker runs.
    Notify(Nt::NextRequest);
    return answer;
}

Nt::BOOLEAN CQvtScsiAdapter::ExecuteScsi(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // Only bus 0 exists, matching NumberOfBuses 1.
    if (srb->PathId != 0) {
        srb->SrbStatus = Nt::SRB_STATUS_INVALID_PATH_ID;
        return Nt::TRUE;
    }
    // Example: a 6-byte CDB passes; a shorter one gets an illegal-request check condition with
    // kInvalidFieldInCdb.
    if (srb->CdbLength < kMinimumCdbLength) {
        SetSrbCheckCondition(srb, kIllegalRequest, kInvalidFieldInCdb, 0);
        return Nt::TRUE;
    }
    // INQUIRY reaches the unit lookup for any LUN; every other command needs LUN 0.
    if (srb->Cdb[0] != Nt::SCSIOP_INQUIRY && srb->Lun != 0) {
        SetSrbCheckCondition(srb, kIllegalRequest, kLogicalUnitNotSupported, 0);
        return Nt::TRUE;
    }
    if (CQvtLogicalUnit* unit = CQvtUnitTable::Instance()->FindUnitByPath(0, srb->TargetId, srb->Lun, true))
        return unit->ExecuteSrb(srb);
    // With no unit, no data moves and the port sees a selection timeout, as for an empty target.
    srb->DataTransferLength = 0;
    srb->ScsiStatus = kSelectionTimeOutScsiStatus;
    srb->SrbStatus = Nt::SRB_STATUS_SELECTION_TIMEOUT;
    return Nt::TRUE;
}

Nt::BOOLEAN CQvtScsiAdapter::ResetBus(Nt::ULONG)
{
    Nt::BOOLEAN result = Nt::TRUE;
    CQvtUnitTable* table = CQvtUnitTable::Instance();
    // The loop stops at the first unit whose reset fails, and units after it are left alone.
    for (uint8_t target = 0; target < kTargetCount && result; ++target) {
        if (CQvtLogicalUnit* unit = table->FindUnitByPath(0, target, 0, true))
            result = unit->ResetUnit();
    }
    Notify(Nt::NextRequest);
    return result;
}

Nt::SCSI_ADAPTER_CONTROL_STATUS CQvtScsiAdapter::AdapterControl(Nt::SCSI_ADAPTER_CONTROL_TYPE controlType,
                                                                Nt::PVOID parameters)
{
    switch (controlType) {
    case Nt::ScsiQuerySupportedControlTypes: {
        auto* list = static_cast<Nt::PSCSI_SUPPORTED_CONTROL_TYPE_LIST>(parameters);
        // Copies no more entries than the list has room for and no more than
        // ScsiAdapterControlMax.
        const Nt::ULONG count = std::min<Nt::ULONG>(list->MaxControlType, Nt::ScsiAdapterControlMax);
        Nt::BOOLEAN* supported = list->SupportedTypeList;
        std::copy_n(kSupportedControlTypes, count, supported);
        return Nt::ScsiAdapterControlSuccess;
    }
    case Nt::ScsiStopAdapter:
        StopTimer();
        return Nt::ScsiAdapterControlSuccess;
    case Nt::ScsiRestartAdapter:
        StartTimer();
        return Nt::ScsiAdapterControlSuccess;
    default:
        return Nt::ScsiAdapterControlUnsuccessful;
    }
}

// Each start reinitialises the node with this adapter as context, so a restart after
// ScsiStopAdapter works as the first start did.
void CQvtScsiAdapter::StartTimer()
{
    mTimerNode->Init(true, 1, &CQvtScsiAdapter::TimerCallback, this);
    mTimerNode->Start();
}

void CQvtScsiAdapter::StopTimer()
{
    mTimerNode->Stop();
}

void CQvtScsiAdapter::OnTimerTick()
{
    // When the unit table reports a change, the port is told that the bus changed.
    if (CQvtUnitTable::Instance()->TakeBusChange())
        Nt::ScsiPortNotification(Nt::BusChangeDetected, AdapterDeviceExtension(), 0);
}

void CQvtScsiAdapter::TimerCallback(void* context)
{
    // The static entry point the timer node calls; `context` is the adapter that StartTimer
    // passed.
    static_cast<CQvtScsiAdapter*>(context)->OnTimerTick();
}

} // namespace Qvt
