/*
 * Installs HookRoutine as the driver object's device-control entry and filters what reaches it.
 * Requests that are not our miniport frame on the port device go to the saved port routine
 * untouched. Ours are completed at once with STATUS_BUFFER_TOO_SMALL when the output cannot take
 * the whole input back. Otherwise they are preset to success, marked pending and handed to the
 * control facade. The hook completes the request itself unless the command was queued, and uses
 * STATUS_INVALID_PARAMETER when the facade refuses the block.
 */
#include "QvtDriver/QvtDriverNT/ControlHookNT.h"

#include "QvtDriver/QvtDriverNT/ControlFacade.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt {

CErrorState CQvtControlHookNT::InstallHook()
{
    InstallDeviceControlHook(&CQvtControlHookNT::HookRoutine);
    return {};
}

void CQvtControlHookNT::CompleteRequest(Nt::PIRP irp)
{
    irp->IoStatus.Status = Nt::STATUS_SUCCESS;
    Nt::IoCompleteRequest(irp, Nt::IO_NO_INCREMENT);
}

Nt::NTSTATUS CQvtControlHookNT::HookRoutine(Nt::PDEVICE_OBJECT deviceObject, Nt::PIRP irp)
{
    const Nt::PIO_STACK_LOCATION stack = Nt::IoGetCurrentIrpStackLocation(irp);
    const Nt::ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    if (deviceObject != PortDeviceObject() || stack->Parameters.DeviceIoControl.IoControlCode != kIoctlScsiMiniport ||
        !ValidateSrbIoControl(buffer, inputLength))
        return SavedDeviceControl()(deviceObject, irp);

    // The whole input goes back: an output shorter than it would be overrun.
    if (stack->Parameters.DeviceIoControl.OutputBufferLength < inputLength) {
        irp->IoStatus.Status = Nt::STATUS_BUFFER_TOO_SMALL;
        irp->IoStatus.Information = 0;
        Nt::IoCompleteRequest(irp, Nt::IO_NO_INCREMENT);
        return Nt::STATUS_BUFFER_TOO_SMALL;
    }

    // Preset so the request carries success and the full input length back, whether it is
    // completed here or later by the queued command's completion routine.
    irp->IoStatus.Status = Nt::STATUS_SUCCESS;
    irp->IoStatus.Information = inputLength;
    // Marked before the command may be queued: the worker can complete the
    // request before the control interface returns here.
    Nt::IoMarkIrpPending(irp);
    QvtControlRequest request;
    request.irp = irp;
    request.buffer = buffer;
    request.inputLength = inputLength;
    bool pending = false;
    if (CQvtControlFacade::Instance()->HandleRequest(request, pending)) {
        // pending means the command was queued; its completion routine, not this hook, completes
        // the request.
        if (!pending)
            Nt::IoCompleteRequest(irp, Nt::IO_NO_INCREMENT);
    } else {
        irp->IoStatus.Status = Nt::STATUS_INVALID_PARAMETER;
        irp->IoStatus.Information = 0;
        Nt::IoCompleteRequest(irp, Nt::IO_NO_INCREMENT);
    }
    // Once IoMarkIrpPending has run, STATUS_PENDING must be returned even when the request was
    // already completed above.
    return Nt::STATUS_PENDING;
}

} // namespace Qvt
