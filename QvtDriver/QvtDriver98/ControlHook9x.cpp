/*
 * Replaces the SCSI port VxD's control procedure with HookProcedure. HookProcedure hands the
 * driver's SRB I/O controls, sent through DeviceIoControl, to the control facade and passes every
 * other message to the procedure it replaced. RestoreControlProcedure puts the saved procedure
 * back only while ours still fills the slot; otherwise ours stays and turns into a pure
 * pass-through. A hook on the loader's module-free service runs that restore, together with the
 * removal of the file-system hook, when the driver's own module is freed.
 */
#include "QvtDriver/QvtDriver98/ControlHook9x.h"

#include <atomic>

#include "QvtDriver/QvtDriver98/DriverEntry9x.h"
#include "QvtDriver/QvtDriver98/FileSystemHookContext.h"
#include "QvtDriver/QvtDriverNT/ControlFacade.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt {
namespace {

// The port's block and the procedure ours replaced; set while ours is
// installed. The hook may run on any thread that calls DeviceIoControl.
std::atomic<W9x::DDB*> gPortDdb{nullptr};
std::atomic<W9x::CONTROL_PROC> gSavedProcedure{nullptr};
// Set once ours can no longer be taken out: it passes every message on.
std::atomic<bool> gPassThrough{false};

// The module-free service's handler below ours; guarded by the ring-0 lock.
W9x::FREE_MODULE_HOOK gPreviousFreeModule = nullptr;
bool gUnloadHookInstalled = false;

uint32_t FreeModuleHook(W9x::HPEMODULE module, void* reserved)
{
    // The previous handler is read before the cleanup, which unhooks this one.
    const W9x::FREE_MODULE_HOOK previous = gPreviousFreeModule;
    // Only the driver's own module, recognised by its entry point, sets off the cleanup; every
    // module, ours included, still goes on to the previous handler.
    if (W9x::_PELDR_GetEntryPoint(module) == reinterpret_cast<void*>(&DriverEntry)) {
        if (CQvtFileSystemHookContext* context = CQvtFileSystemHookContext::Instance())
            context->RemoveHook();
        RemoveUnloadHook9x();
        CQvtControlHook9x::RestoreControlProcedure();
    }
    return previous(module, reserved);
}

} // namespace

CQvtControlHook9x::~CQvtControlHook9x()
{
    RestoreControlProcedure();
}

CErrorState CQvtControlHook9x::InstallHook()
{
    W9x::DDB* ddb = W9x::Get_DDB(W9x::SCSIPORT_DEVICE_ID, nullptr);
    if (ddb == nullptr)
        return CErrorState(eQvtError_HookDevice);
    gPassThrough = false;
    // The saved procedure is known before ours can be called.
    W9x::CONTROL_PROC previous = ddb->DDB_Control_Proc.load();
    do {
        gSavedProcedure = previous;
    } while (!ddb->DDB_Control_Proc.compare_exchange_weak(previous, &HookProcedure));
    // This is set last, once ours is installed, so RestoreControlProcedure takes nothing out
    // before then.
    gPortDdb = ddb;
    return {};
}

void CQvtControlHook9x::RestoreControlProcedure()
{
    // Taking the block first makes a second restore, such as the destructor after the unload hook,
    // do nothing.
    W9x::DDB* ddb = gPortDdb.exchange(nullptr);
    if (ddb == nullptr)
        return;
    W9x::CONTROL_PROC ours = &HookProcedure;
    // Ours is taken out only if it still fills the slot. If another procedure was installed over
    // ours, that procedure may still call ours, so ours stays and passes everything on.
    if (!ddb->DDB_Control_Proc.compare_exchange_strong(ours, gSavedProcedure.load()))
        gPassThrough = true;
}

void CQvtControlHook9x::CompleteRequest(Nt::PIRP irp)
{
    W9x::VWIN32_DIOCCompletionRoutine(reinterpret_cast<uintptr_t>(irp));
}

W9x::CONTROL_RESULT CQvtControlHook9x::HookProcedure(uint32_t message, W9x::DIOCPARAMETERS* parameters)
{
    uint32_t result = 0;
    // Only DeviceIoControl messages are looked at, and only while ours is not in pass-through. A
    // message that HandleDeviceIoControl declines goes on down as well.
    if (message == W9x::W32_DEVICEIOCONTROL && !gPassThrough && HandleDeviceIoControl(*parameters, result))
        return {result, false};
    return gSavedProcedure.load()(message, parameters);
}

bool CQvtControlHook9x::HandleDeviceIoControl(W9x::DIOCPARAMETERS& parameters, uint32_t& result)
{
    switch (parameters.dwIoControlCode) {
    case W9x::DIOC_OPEN:
    case W9x::DIOC_CLOSEHANDLE:
        // Opening and closing a handle succeed here without reaching the port's procedure.
        result = 0;
        return true;
    case kIoctlScsiMiniport:
        break;
    default:
        return false;
    }
    auto* buffer = static_cast<uint8_t*>(parameters.lpvInBuffer);
    // The SRB control must use one buffer, of the same length, for input and output, and must pass
    // the SRB check; anything else is left to the port.
    if (buffer != parameters.lpvOutBuffer || parameters.cbInBuffer != parameters.cbOutBuffer ||
        !ValidateSrbIoControl(buffer, parameters.cbInBuffer))
        return false;
    W9x::OVERLAPPED* overlapped = parameters.lpoOverlapped;
    CQvtControlFacade* control = CQvtControlFacade::Instance();
    // Without an OVERLAPPED the call could neither report its bytes nor be
    // completed later.
    if (overlapped == nullptr || control == nullptr) {
        result = kInvalidParameter;
        return true;
    }
    // The whole buffer is reported as the bytes returned, and this is set before the request is
    // handled.
    overlapped->InternalHigh = parameters.cbInBuffer;
    QvtControlRequest request;
    // The OVERLAPPED's Internal value goes in as the request's irp, the same value that
    // CompleteRequest later passes to VWIN32's completion routine.
    request.irp = reinterpret_cast<Nt::PIRP>(overlapped->Internal);
    request.buffer = buffer;
    request.inputLength = parameters.cbInBuffer;
    bool pending = false;
    if (!control->HandleRequest(request, pending))
        result = kInvalidParameter;
    else
        result = pending ? kPending : 0;
    return true;
}

CErrorState InstallUnloadHook9x()
{
    // Installing a second time hooks nothing more.
    if (gUnloadHookInstalled)
        return {};
    const bool hooked = W9x::Hook_Device_Service(W9x::kPELDR_FreeModule, &FreeModuleHook, &gPreviousFreeModule);
    // A hook with no previous handler is taken out again, because FreeModuleHook always calls the
    // previous one.
    if (!hooked || gPreviousFreeModule == nullptr) {
        if (hooked)
            W9x::Unhook_Device_Service(W9x::kPELDR_FreeModule, &FreeModuleHook);
        return CErrorState(eQvtError_DriverObject);
    }
    gUnloadHookInstalled = true;
    return {};
}

void RemoveUnloadHook9x()
{
    // Removing the hook when it is not installed does nothing, so the unload path and the driver's
    // shutdown can both call this.
    if (!gUnloadHookInstalled)
        return;
    W9x::Unhook_Device_Service(W9x::kPELDR_FreeModule, &FreeModuleHook);
    gUnloadHookInstalled = false;
}

} // namespace Qvt
