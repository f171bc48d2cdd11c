// The port's exported calls: the ScsiPort* calls a miniport makes and the
// host's calls of ScsiPortHost.h, each a few lines over the port table and
// the port. They hold no lock of their own; the table and the port take
// theirs. ScsiPortNotification runs inside a callback of the port, under its
// lock (HwFindAdapter's excepted, which it locks for).
#include "Platform/Kernel/ScsiPort.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/KernelThread.h"
#include "Platform/Kernel/ScsiPort/PortTable.h"
#include "Platform/Kernel/ScsiPort/Testing.h"
#include "Platform/Kernel/ScsiPortHost.h"

namespace Nt {

using detail::CPortTable;
using detail::CScsiPort;
using detail::EOrigin;
using detail::gObserver;
using detail::kRescanTargets;
using detail::PortDispatch;
using detail::tCallbackHoldsLock;
using detail::tCallbackPort;

// The registry path is not used, and the host hooks are left at their defaults.
ULONG ScsiPortInitialize(PVOID argument1, PVOID, PHW_INITIALIZATION_DATA hwInitializationData, PVOID hwContext)
{
    return Host::InitializeScsiPort(argument1, hwInitializationData, hwContext, {});
}

ULONG Host::InitializeScsiPort(PVOID argument1, PHW_INITIALIZATION_DATA hwInitializationData, PVOID hwContext,
                               const SScsiPortSystem& system)
{
    RequireBelowDispatch("ScsiPortInitialize");
    const PDRIVER_OBJECT driver = static_cast<PDRIVER_OBJECT>(argument1);
    const HW_INITIALIZATION_DATA* hw = hwInitializationData;
    // Size is checked before anything is read, so a record of another layout is refused with a
    // revision mismatch.
    if (hw == nullptr || hw->HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA))
        return static_cast<ULONG>(STATUS_REVISION_MISMATCH);
    if (driver == nullptr || hw->HwInitialize == nullptr || hw->HwStartIo == nullptr || hw->HwFindAdapter == nullptr)
        return static_cast<ULONG>(STATUS_INVALID_PARAMETER);
    // A fault set through FailNextScsiPortInitialize is answered instead of registering.
    if (const ULONG fault = CPortTable::Instance().TakeFault(); fault != 0)
        return fault;

    CPortTable& table = CPortTable::Instance();
    const ULONG number = table.Reserve();
    // SP_UNINITIALIZED_VALUE means no number could be reserved.
    if (number == SP_UNINITIALIZED_VALUE)
        return static_cast<ULONG>(STATUS_OBJECT_NAME_COLLISION);
    auto* port = new CScsiPort(driver, *hw, number, system);
    // The transfer limits are offered before Start because FindAdapter copies them into the
    // configuration.
    table.OfferTo(port);
    const NTSTATUS status = port->Start(hwContext);
    // On failure the reserved number is released and the port deleted; Start has already undone
    // its own steps.
    if (!NT_SUCCESS(status)) {
        table.Remove(number);
        delete port;
        return static_cast<ULONG>(status);
    }
    // The port joins the table only once it has fully started; the answer is 0 on success,
    // otherwise the NTSTATUS cast to ULONG.
    table.Insert(port);
    return 0;
}

void ScsiPortNotification(SCSI_NOTIFICATION_TYPE notificationType, PVOID hwDeviceExtension, ...)
{
    CScsiPort* port = tCallbackPort;
    if (port == nullptr || port->HwExtension() != hwDeviceExtension)
        StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "SCSI_PORT_NOTIFICATION_OUTSIDE_CALLBACK",
                   "ScsiPortNotification type %u for device extension %p outside a callback of its port",
                   static_cast<unsigned>(notificationType), hwDeviceExtension);
    va_list arguments;
    va_start(arguments, hwDeviceExtension);
    // Inside a locked callback the lock is already held, so Notify runs directly; taking it again
    // would deadlock.
    if (tCallbackHoldsLock) {
        port->Notify(notificationType, arguments);
    } else {
        // HwFindAdapter runs at passive level without the lock.
        KIRQL old = port->Lock();
        port->Notify(notificationType, arguments);
        port->Unlock(old);
    }
    va_end(arguments);
}

void ScsiPortSetUnitOwner(PVOID hwDeviceExtension, UCHAR pathId, UCHAR targetId, UCHAR lun, BOOLEAN restricted,
                          ULONG ownerUid)
{
    RequireBelowDispatch("ScsiPortSetUnitOwner");
    // Only path 0, LUN 0 is recorded; any other unit is ignored without a word.
    if (pathId == 0 && lun == 0)
        CPortTable::Instance().SetUnitOwner(hwDeviceExtension, targetId, restricted != FALSE, ownerUid);
}

BOOLEAN ScsiPortSynchronizeAccess(PVOID hwDeviceExtension, PHW_SYNCHRONIZED_ROUTINE routine, PVOID context)
{
    RequireBelowDispatch("ScsiPortSynchronizeAccess");
    CScsiPort* port = CPortTable::Instance().FindByExtension(hwDeviceExtension);
    // FALSE when no port has this device extension.
    return port != nullptr ? port->Synchronize(routine, context) : FALSE;
}

} // namespace Nt

namespace Nt::Host {

bool ScsiPortUnitOwner(ULONG portNumber, UCHAR targetId, ULONG& ownerUid)
{
    return CPortTable::Instance().UnitOwner(portNumber, targetId, ownerUid);
}

void SetScsiPortBase(ULONG base)
{
    CPortTable::Instance().SetBase(base);
}

CScsiRequest* SubmitScsiRequest(ULONG portNumber, const SScsiRequest& request)
{
    RequireBelowDispatch("SubmitScsiRequest");
    CScsiPort* port = CPortTable::Instance().Find(portNumber);
    if (port == nullptr)
        return nullptr;
    // The caller owns the request and must hand it to FinishScsiRequest.
    CScsiRequest* made = port->NewRequest(EOrigin::Host, request);
    port->Submit(made);
    return made;
}

bool IsScsiRequestDone(const CScsiRequest* request)
{
    // Reads the request's event without waiting: true once it is signalled.
    return KeReadStateEvent(const_cast<PKEVENT>(&request->mDone)) != 0;
}

SScsiAnswer FinishScsiRequest(CScsiRequest* request)
{
    // Owning the request here frees it on return, so the caller must not touch it after this call.
    std::unique_ptr<CScsiRequest> owned(request);
    // Waits without a timeout.
    KeWaitForSingleObject(&owned->mDone, Executive, KernelMode, FALSE, nullptr);
    return owned->Answer();
}

void SettleScsiPort(ULONG portNumber)
{
    if (CScsiPort* port = CPortTable::Instance().Find(portNumber))
        port->Settle();
}

ULONG ScsiPortTargets(ULONG portNumber)
{
    CScsiPort* port = CPortTable::Instance().Find(portNumber);
    return port != nullptr ? port->Targets() : 0;
}

ULONG ScsiPortRescans(ULONG portNumber)
{
    CScsiPort* port = CPortTable::Instance().Find(portNumber);
    return port != nullptr ? port->Rescans() : 0;
}

void RescanScsiPort(ULONG portNumber)
{
    if (CScsiPort* port = CPortTable::Instance().Find(portNumber))
        port->RequestRescan();
}

bool ScsiPortInquiry(ULONG portNumber, UCHAR targetId, UCHAR (&inquiry)[36])
{
    CScsiPort* port = CPortTable::Instance().Find(portNumber);
    // For a missing port or a target at or beyond kRescanTargets, all 36 bytes are zeroed and
    // false is answered.
    if (port == nullptr || targetId >= kRescanTargets) {
        std::memset(inquiry, 0, sizeof inquiry);
        return false;
    }
    return port->Inquiry(targetId, inquiry);
}

std::vector<ULONG> ScsiPortNumbers()
{
    return CPortTable::Instance().Numbers();
}

void ObserveScsiPorts(IScsiPortObserver* observer)
{
    gObserver.store(observer);
}

ULONG FirstScsiPortOf(PDRIVER_OBJECT driverObject)
{
    const std::vector<CScsiPort*> ports = CPortTable::Instance().PortsOf(driverObject);
    // SP_UNINITIALIZED_VALUE when the driver has no port.
    return ports.empty() ? SP_UNINITIALIZED_VALUE : ports.front()->Number();
}

void StopScsiPorts(PDRIVER_OBJECT driverObject)
{
    RequireBelowDispatch("StopScsiPorts");
    for (CScsiPort* port : CPortTable::Instance().PortsOf(driverObject))
        port->Stop();
}

void DeleteScsiPorts(PDRIVER_OBJECT driverObject)
{
    RequireBelowDispatch("DeleteScsiPorts");
    for (CScsiPort* port : CPortTable::Instance().PortsOf(driverObject)) {
        // The observer learns of the port before any of it is torn down.
        if (IScsiPortObserver* observer = gObserver.load())
            observer->PortGoing(port->Number());
        port->Delete();
        // Removal from the table comes before the delete so that no lookup finds a freed port.
        CPortTable::Instance().Remove(port->Number());
        delete port;
    }
}

PDRIVER_DISPATCH ScsiPortDispatchRoutine(UCHAR majorFunction)
{
    return PortDispatch(majorFunction);
}

void SetScsiPortTransferLimits(ULONG maximumTransferLength, ULONG numberOfPhysicalBreaks)
{
    CPortTable::Instance().SetOffer(maximumTransferLength, numberOfPhysicalBreaks);
}

PORT_CONFIGURATION_INFORMATION ScsiPortConfiguration(ULONG portNumber)
{
    CScsiPort* port = CPortTable::Instance().Find(portNumber);
    return port != nullptr ? port->Configuration() : PORT_CONFIGURATION_INFORMATION{};
}

void SetNextScsiPortNumber(ULONG portNumber)
{
    CPortTable::Instance().SetNextNumber(portNumber);
}

void FailNextScsiPortInitialize(ULONG status)
{
    CPortTable::Instance().SetFault(status);
}

} // namespace Nt::Host
