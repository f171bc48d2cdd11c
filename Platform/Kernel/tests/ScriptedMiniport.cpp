/*
 * A scripted miniport for port tests: one global ScriptedMiniport holds both the script a test
 * writes and the record of every callback. DriverEntry registers FindAdapter, Initialize and
 * StartIo through ScsiPortInitialize, and copies each target's busyTimes into busyLeft, so the
 * targets must be set before it runs. StartIo records each request, then answers it by its
 * target's script: no device, busy a set number of times, at once, or after a number of timer
 * ticks. Requests that wait sit in waiting, and a timer armed through ScsiPortNotification counts
 * them down and can also report one bus change.
 */
#include "Platform/Kernel/tests/ScriptedMiniport.h"

#include <algorithm>
#include <cstring>

#include "Platform/Kernel/Process.h"

namespace Nt::test {
namespace {

ScriptedMiniport gScript;

// Each timer request asks for a call 1000 microseconds ahead.
constexpr ULONG kTickMicroseconds = 1000;

// Declared ahead because ArmTimer names TimerRoutine, which itself calls ArmTimer.
void TimerRoutine(PVOID deviceExtension);

void ArmTimer(PVOID deviceExtension)
{
    ScsiPortNotification(RequestTimerCall, deviceExtension, &TimerRoutine, kTickMicroseconds);
}

// The status is set before the port is told, since the notification hands the SRB back.
void Complete(PVOID deviceExtension, PSCSI_REQUEST_BLOCK srb, UCHAR status)
{
    srb->SrbStatus = status;
    ScsiPortNotification(RequestComplete, deviceExtension, srb);
}

// Each call counts every waiting request down by one and completes it with success at zero:
// timerTicks 3 completes on the third call. The timer rearms only while requests wait or
// tickEveryMillisecond is set; otherwise it stops until StartIo queues again.
void TimerRoutine(PVOID deviceExtension)
{
    ScriptedMiniport& script = gScript;
    ++script.timerCalls;
    script.timerIrql = KeGetCurrentIrql();
    for (auto it = script.waiting.begin(); it != script.waiting.end();) {
        if (--it->second == 0) {
            Complete(deviceExtension, it->first, SRB_STATUS_SUCCESS);
            it = script.waiting.erase(it);
        } else {
            ++it;
        }
    }
    // busChangeWanted is one-shot: cleared on report, one notification per request.
    if (script.busChangeWanted) {
        script.busChangeWanted = false;
        ++script.busChanges;
        ScsiPortNotification(BusChangeDetected, deviceExtension, 0);
    }
    if (script.tickEveryMillisecond || !script.waiting.empty())
        ArmTimer(deviceExtension);
}

// Records the device extension and the device control entry as they stand at find time; again =
// FALSE reports no further adapter, and findAnswer is returned as given.
ULONG FindAdapter(PVOID deviceExtension, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again)
{
    ScriptedMiniport& script = gScript;
    ++script.findCalls;
    script.findIrql = KeGetCurrentIrql();
    script.deviceExtension = deviceExtension;
    script.deviceControlAtFind = script.driver->MajorFunction[IRP_MJ_DEVICE_CONTROL];
    *again = FALSE;
    config->MaximumTransferLength = script.maximumTransferLength;
    config->InitiatorBusId[0] = 31;
    return script.findAnswer;
}

BOOLEAN Initialize(PVOID deviceExtension)
{
    ScriptedMiniport& script = gScript;
    ++script.initializeCalls;
    if (script.tickEveryMillisecond)
        ArmTimer(deviceExtension);
    return script.initializeAnswer;
}

// Every request is recorded before it is answered; the extension counts as poisoned only when all
// kExtensionSize bytes equal kPoison, and data is copied only for IO_CONTROL.
BOOLEAN StartIo(PVOID deviceExtension, PSCSI_REQUEST_BLOCK srb)
{
    ScriptedMiniport& script = gScript;
    const auto* extension = static_cast<const UCHAR*>(srb->SrbExtension);
    SStartIoCall call{srb->Function, srb->TargetId, srb->Lun, Host::CurrentProcessId(), KeGetCurrentIrql(),
                      extension != nullptr &&
                          std::all_of(extension, extension + ScriptedMiniport::kExtensionSize,
                                      [](UCHAR b) { return b == ScriptedMiniport::kPoison; }),
                      {}};
    if (srb->Function == SRB_FUNCTION_IO_CONTROL) {
        const auto* data = static_cast<const UCHAR*>(srb->DataBuffer);
        call.data.assign(data, data + srb->DataTransferLength);
    }
    script.starts.push_back(std::move(call));

    // A test's own startIo takes the request whole: no completion and no NextRequest from here.
    if (script.startIo != nullptr) {
        script.startIo(deviceExtension, srb);
        return TRUE;
    }
    if (srb->Function == SRB_FUNCTION_IO_CONTROL) {
        // The answer goes back in the buffer: ReturnCode := 7.
        static_cast<SRB_IO_CONTROL*>(srb->DataBuffer)->ReturnCode = 7;
        Complete(deviceExtension, srb, SRB_STATUS_SUCCESS);
    } else if (srb->TargetId >= script.targets.size() ||
               script.targets[srb->TargetId].answer == SScriptedTarget::EAnswer::NoDevice) {
        // No device: nothing was transferred, so the length reported is zero.
        srb->DataTransferLength = 0;
        Complete(deviceExtension, srb, SRB_STATUS_SELECTION_TIMEOUT);
    } else if (script.busyLeft[srb->TargetId] != 0) {
        --script.busyLeft[srb->TargetId];
        Complete(deviceExtension, srb, SRB_STATUS_BUSY);
    } else if (script.targets[srb->TargetId].answer == SScriptedTarget::EAnswer::Now) {
        // Data-in buffers are filled with the target id: target 2 gets every byte 2.
        if (srb->DataBuffer != nullptr && (srb->SrbFlags & SRB_FLAGS_DATA_IN))
            std::memset(srb->DataBuffer, srb->TargetId, srb->DataTransferLength);
        Complete(deviceExtension, srb, SRB_STATUS_SUCCESS);
    } else {
        // Taken before the request is queued: the timer is already running when requests wait or
        // it ticks every millisecond, so only the first waiting request arms it.
        const bool armed = !script.waiting.empty() || script.tickEveryMillisecond;
        script.waiting.emplace_back(srb, script.targets[srb->TargetId].timerTicks);
        if (!armed)
            ArmTimer(deviceExtension);
    }
    // Lets the port send the next request while one may still wait on the timer.
    ScsiPortNotification(NextRequest, deviceExtension);
    return TRUE;
}

} // namespace

ScriptedMiniport& ScriptedMiniport::Current()
{
    return gScript;
}

// Replaces the whole state with defaults, including records and counts from any earlier run.
ScriptedMiniport& ScriptedMiniport::Reset()
{
    gScript = ScriptedMiniport{};
    return gScript;
}

NTSTATUS ScriptedMiniport::DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    ScriptedMiniport& script = gScript;
    script.driver = driverObject;
    for (size_t target = 0; target < script.targets.size(); ++target)
        script.busyLeft[target] = script.targets[target].busyTimes;
    HW_INITIALIZATION_DATA data{};
    // Taken from the script, so a test can hand the port a wrong structure size.
    data.HwInitializationDataSize = script.initializationDataSize;
    data.HwInitialize = &Initialize;
    data.HwStartIo = &StartIo;
    data.HwFindAdapter = &FindAdapter;
    data.DeviceExtensionSize = sizeof(void*);
    data.SrbExtensionSize = kExtensionSize;
    data.MapBuffers = TRUE;
    data.AutoRequestSense = TRUE;
    const ULONG status = ScsiPortInitialize(driverObject, registryPath, &data, nullptr);
    script.deviceControlAfterInit = driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL];
    // The unload routine is set only when ScsiPortInitialize returns 0, so a failed load leaves
    // none; the device control entry is captured either way.
    if (status == 0)
        driverObject->DriverUnload = [](PDRIVER_OBJECT) {};
    return static_cast<NTSTATUS>(status);
}

} // namespace Nt::test
