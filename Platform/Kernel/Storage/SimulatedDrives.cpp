/*
 * Reads each description file in the state root's simcd folder, groups the drives by port number
 * into one SAdapter each, and registers every adapter with the SCSI port layer as a miniport.
 * Commands reach StartIo, which passes them to the target's CSimulatedDrive unless a test has left
 * a script for that target. Scripts live per target behind the adapter's mutex: StartIo consumes a
 * script's action once, either answering with the scripted status or parking the request until
 * TimerRoutine sees its release flag. Script calls reach only adapters that Start registered, and
 * Stop takes the ports down before it frees the adapters.
 */
#include "Platform/Kernel/Storage/SimulatedDrives.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/ScsiPort.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/Storage/SimulatedDrive.h"
#include "Platform/StateRoot/StateRoot.h"

namespace Nt::Host {
namespace {

// Period of the timer call that checks held requests, so a released command completes within about
// one millisecond tick.
constexpr ULONG kTickMicroseconds = 1000;
// Reported to the port as MaximumTransferLength: 64 KiB per command.
constexpr ULONG kMaximumTransfer = 0x10000;
// ReadDescription reads one byte past this limit, so it can tell a longer file from one of exactly
// this size.
constexpr size_t kMaximumDescription = 64 * 1024;

// What a test asked of a drive's next command.
struct SScript {
    // None lets the drive answer. Hold parks the next command. Answer ends it with srbStatus and
    // sense. StartIo resets the action to None when it takes it, so a script touches only one
    // command.
    enum class EAction : uint8_t { None, Hold, Answer };
    EAction action = EAction::None;
    UCHAR srbStatus = 0;
    UCHAR sense[3] = {};
    // The request parked by Hold. TimerRoutine completes it only after release is set, then clears
    // both, so each release is used once.
    PSCSI_REQUEST_BLOCK held = nullptr;
    bool release = false;
};

// One per port number. Start passes it to ScsiPortInitialize as hwContext, and FindAdapter keeps
// its pointer in the device extension. drives and scripts are both indexed by target id.
struct SAdapter {
    ULONG port = 0;
    // Place raises this to the largest mask among the port's drives, so it suits every drive on
    // the adapter.
    ULONG alignmentMask = 0;
    std::array<std::unique_ptr<CSimulatedDrive>, 32> drives;
    std::mutex mutex; // the scripts, between tests and the port's callbacks
    std::array<SScript, 32> scripts;
};

// Start sizes the device extension for exactly one SAdapter pointer, so the extension is that
// pointer's slot; the reference lets FindAdapter fill it.
SAdapter*& AdapterOf(PVOID deviceExtension)
{
    return *static_cast<SAdapter**>(deviceExtension);
}

void Complete(PVOID deviceExtension, PSCSI_REQUEST_BLOCK srb, UCHAR status)
{
    srb->SrbStatus = status;
    ScsiPortNotification(RequestComplete, deviceExtension, srb);
}

// No data is returned. Any status whose SRB_STATUS part is not ERROR is passed back as given, with
// no sense. For ERROR, it builds 18 bytes of fixed-format sense (0x70, additional length 10), with
// the key at byte 2 and ASC and ASCQ at bytes 12 and 13. It copies as much as the buffer holds and
// shrinks SenseInfoBufferLength to match: a 14-byte buffer still gets the ASCQ, and a 32-byte one
// gets 18 bytes.
UCHAR Scripted(PSCSI_REQUEST_BLOCK srb, const SScript& script)
{
    srb->DataTransferLength = 0;
    if (SRB_STATUS(script.srbStatus) != SRB_STATUS_ERROR)
        return script.srbStatus;
    srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
    // Without a sense buffer the sense cannot be marked valid, so a plain error is returned.
    if (srb->SenseInfoBuffer == nullptr || srb->SenseInfoBufferLength == 0)
        return SRB_STATUS_ERROR;
    const UCHAR sense[18] = {0x70, 0, script.sense[0], 0, 0, 0, 0, 10, 0, 0, 0, 0, script.sense[1], script.sense[2]};
    srb->SenseInfoBufferLength = std::min<UCHAR>(srb->SenseInfoBufferLength, sizeof sense);
    std::memcpy(srb->SenseInfoBuffer, sense, srb->SenseInfoBufferLength);
    return SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID;
}

// Runs on the port's timer under the script mutex. A released request goes through the drive's
// Execute, so it gets the drive's own answer. A release set before the held command arrived takes
// effect at the first tick.
void TimerRoutine(PVOID deviceExtension)
{
    SAdapter* adapter = AdapterOf(deviceExtension);
    bool holding = false;
    std::lock_guard lock(adapter->mutex);
    for (size_t target = 0; target < adapter->scripts.size(); ++target) {
        SScript& script = adapter->scripts[target];
        if (script.held == nullptr)
            continue;
        if (!std::exchange(script.release, false)) {
            holding = true;
            continue;
        }
        PSCSI_REQUEST_BLOCK srb = std::exchange(script.held, nullptr);
        Complete(deviceExtension, srb, adapter->drives[target]->Execute(srb));
    }
    // The timer is armed again only while some request still waits unreleased; otherwise it stops
    // until StartIo holds another.
    if (holding)
        ScsiPortNotification(RequestTimerCall, deviceExtension, &TimerRoutine, kTickMicroseconds);
}

// Keeps the adapter that Start handed over, reports a single bus with the transfer and alignment
// limits, and clears `again` so the port looks for no second adapter.
ULONG FindAdapter(PVOID deviceExtension, PVOID hwContext, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION config,
                  PBOOLEAN again)
{
    auto* adapter = static_cast<SAdapter*>(hwContext);
    AdapterOf(deviceExtension) = adapter;
    *again = FALSE;
    config->MaximumTransferLength = kMaximumTransfer;
    config->AlignmentMask = adapter->alignmentMask;
    config->NumberOfBuses = 1;
    return SP_RETURN_FOUND;
}

BOOLEAN Initialize(PVOID)
{
    return TRUE;
}

BOOLEAN ResetBus(PVOID, ULONG)
{
    return TRUE;
}

// Only EXECUTE_SCSI is served. A target without a drive, or a non-zero LUN or path, looks absent
// through a selection time-out with no data. NextRequest is signalled on every path, including a
// hold, so the port may start further commands while one is parked.
BOOLEAN StartIo(PVOID deviceExtension, PSCSI_REQUEST_BLOCK srb)
{
    SAdapter* adapter = AdapterOf(deviceExtension);
    const UCHAR target = srb->TargetId;
    if (srb->Function != SRB_FUNCTION_EXECUTE_SCSI) {
        Complete(deviceExtension, srb, SRB_STATUS_INVALID_REQUEST);
    } else if (target >= adapter->drives.size() || adapter->drives[target] == nullptr || srb->Lun != 0 ||
               srb->PathId != 0) {
        srb->DataTransferLength = 0;
        srb->ScsiStatus = 0xFF;
        Complete(deviceExtension, srb, SRB_STATUS_SELECTION_TIMEOUT);
    } else {
        std::unique_lock lock(adapter->mutex);
        SScript& script = adapter->scripts[target];
        // Taking the action resets it, so only this command follows the script.
        const SScript::EAction action = std::exchange(script.action, SScript::EAction::None);
        if (action == SScript::EAction::Hold) {
            script.held = srb;
            lock.unlock();
            ScsiPortNotification(RequestTimerCall, deviceExtension, &TimerRoutine, kTickMicroseconds);
        } else if (action == SScript::EAction::Answer) {
            const UCHAR status = Scripted(srb, script);
            lock.unlock();
            Complete(deviceExtension, srb, status);
        } else {
            lock.unlock();
            Complete(deviceExtension, srb, adapter->drives[target]->Execute(srb));
        }
    }
    ScsiPortNotification(NextRequest, deviceExtension);
    return TRUE;
}

// Reads at most kMaximumDescription + 1 bytes and keeps what gcount says arrived. A 70000-byte
// file gives 65537 bytes and tooLong. A file that cannot be opened gives empty text.
std::string ReadDescription(const std::filesystem::path& path, bool& tooLong)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaximumDescription + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    tooLong = text.size() > kMaximumDescription;
    return text;
}

class CSimulatedDrives {
public:
    static CSimulatedDrives& Instance()
    {
        static CSimulatedDrives* drives = new CSimulatedDrives; // lives as long as any port may call it
        return *drives;
    }

    // Does nothing while a driver exists. The map orders adapters by port number, and with no
    // placed drive no driver object is made. Each port number is chosen by SetNextScsiPortNumber
    // just before its ScsiPortInitialize. A port that fails is reported and its adapter dropped,
    // the others go on, and the result is still success.
    NTSTATUS Start()
    {
        std::lock_guard lock(mMutex);
        if (mDriver != nullptr)
            return STATUS_SUCCESS;
        std::map<ULONG, std::unique_ptr<SAdapter>> adapters;
        for (const auto& [name, description] : Descriptions())
            Place(adapters, name, description);
        if (adapters.empty())
            return STATUS_SUCCESS;
        mDriver = CreateDriverObject(u"QvtSimCd");
        for (auto& [port, adapter] : adapters) {
            HW_INITIALIZATION_DATA data{};
            data.HwInitializationDataSize = sizeof data;
            data.HwInitialize = &Initialize;
            data.HwStartIo = &StartIo;
            data.HwFindAdapter = &FindAdapter;
            data.HwResetBus = &ResetBus;
            // The extension holds only the adapter pointer; mAdapters owns the adapter itself.
            data.DeviceExtensionSize = sizeof(SAdapter*);
            data.AutoRequestSense = TRUE;
            SetNextScsiPortNumber(port);
            const ULONG status = ScsiPortInitialize(mDriver, nullptr, &data, adapter.get());
            if (status != 0) {
                std::fprintf(stderr, "simcd: the drives of port %u have no adapter (status 0x%08X)\n", port, status);
                continue;
            }
            // Kept here for as long as the port can call back with this adapter's pointer.
            mAdapters.push_back(std::move(adapter));
        }
        return STATUS_SUCCESS;
    }

    // Ports are stopped and deleted before mAdapters is cleared, since their callbacks reach the
    // adapters through the pointers in their extensions.
    void Stop()
    {
        std::lock_guard lock(mMutex);
        if (mDriver == nullptr)
            return;
        StopScsiPorts(mDriver);
        DeleteScsiPorts(mDriver);
        DeleteDriverObject(std::exchange(mDriver, nullptr));
        mAdapters.clear();
    }

    // Changes the script under both locks. A port without a registered adapter, or a target of 32
    // or more, is passed over silently.
    template <class F>
    void WithScript(ULONG port, UCHAR target, F change)
    {
        std::lock_guard lock(mMutex);
        for (const auto& adapter : mAdapters) {
            if (adapter->port == port && target < adapter->scripts.size()) {
                std::lock_guard scriptLock(adapter->mutex);
                change(adapter->scripts[target]);
            }
        }
    }

private:
    // The descriptions in simcd/, by file name.
    static std::map<std::string, std::string> Descriptions()
    {
        std::map<std::string, std::string> found;
        std::error_code error;
        // The error_code overloads make a missing or unreadable folder yield no entries instead of
        // throwing.
        const std::filesystem::path folder = std::filesystem::path(Qvt::Win32::StateRoot()) / "simcd";
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (!entry.is_regular_file(error))
                continue;
            bool tooLong = false;
            std::string text = ReadDescription(entry.path(), tooLong);
            // An over-long file is replaced by one byte past the limit of '#', so the parser never
            // sees a truncated start of it.
            if (tooLong)
                text = std::string(kMaximumDescription + 1, '#');
            found.emplace(entry.path().filename().string(), std::move(text));
        }
        return found;
    }

    // A description the parser did not place is reported and skipped. The first drive on a port
    // creates that port's adapter. Descriptions come in file-name order, so when two name one port
    // and target, the later name is refused. A placed description that is not valid still yields a
    // drive, one with no medium.
    static void Place(std::map<ULONG, std::unique_ptr<SAdapter>>& adapters, const std::string& name,
                      const std::string& text)
    {
        SDriveDescription description;
        const SDescriptionResult result = ParseDriveDescription(text, description);
        if (!result.placed) {
            std::fprintf(stderr, "simcd/%s: no drive: %s\n", name.c_str(), result.error.c_str());
            return;
        }
        std::unique_ptr<SAdapter>& adapter = adapters[description.port];
        if (adapter == nullptr) {
            adapter = std::make_unique<SAdapter>();
            adapter->port = description.port;
        }
        if (adapter->drives[description.target] != nullptr) {
            std::fprintf(stderr, "simcd/%s: no drive: port %u target %u is taken\n", name.c_str(), description.port,
                         description.target);
            return;
        }
        std::string problem = result.error;
        auto drive = std::make_unique<CSimulatedDrive>(description, result.valid, problem);
        if (!drive->HasMedium())
            std::fprintf(stderr, "simcd/%s: a drive without a medium: %s\n", name.c_str(), problem.c_str());
        adapter->alignmentMask = std::max(adapter->alignmentMask, description.alignmentMask);
        adapter->drives[description.target] = std::move(drive);
    }

    std::mutex mMutex;
    PDRIVER_OBJECT mDriver = nullptr;
    std::vector<std::unique_ptr<SAdapter>> mAdapters;
};

} // namespace

NTSTATUS StartSimulatedDrives()
{
    return CSimulatedDrives::Instance().Start();
}

void StopSimulatedDrives()
{
    CSimulatedDrives::Instance().Stop();
}

// Affects only the target's next command, and only once Start has registered its port.
void HoldNextCommand(ULONG portNumber, UCHAR targetId)
{
    CSimulatedDrives::Instance().WithScript(portNumber, targetId,
                                            [](SScript& script) { script.action = SScript::EAction::Hold; });
}

// Only sets the flag; the held request completes at the next timer tick.
void ReleaseHeldCommand(ULONG portNumber, UCHAR targetId)
{
    CSimulatedDrives::Instance().WithScript(portNumber, targetId, [](SScript& script) { script.release = true; });
}

// The status and sense are stored together, so a later call replaces all of them; Scripted uses
// the sense only for SRB_STATUS_ERROR.
void AnswerNextCommand(ULONG portNumber, UCHAR targetId, UCHAR srbStatus, UCHAR senseKey, UCHAR asc, UCHAR ascq)
{
    CSimulatedDrives::Instance().WithScript(portNumber, targetId, [&](SScript& script) {
        script.action = SScript::EAction::Answer;
        script.srbStatus = srbStatus;
        script.sense[0] = senseKey;
        script.sense[1] = asc;
        script.sense[2] = ascq;
    });
}

} // namespace Nt::Host
