// The host's side of the SCSI port: sending a request block to a port's
// logical unit and waiting for it, watching the port run on the kernel
// clock, the targets its rescans found, and taking a driver's ports down.
// Class drivers, the host process and the test harness use it; driver code
// never does.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/ScsiPort.h"

namespace Nt::Host {

// Port numbers start at the base (the host's real SCSI hosts keep the
// numbers below it); 0 unless the host configuration says otherwise.
void SetScsiPortBase(ULONG base);

// The next adapter registered gets this port number (the host places its
// own adapters so); its ScsiPortInitialize fails with
// STATUS_OBJECT_NAME_COLLISION when the number is taken.
void SetNextScsiPortNumber(ULONG portNumber);

// The transfer limits the port offers the next adapter it registers (what
// the host's hardware would allow); SP_UNINITIALIZED_VALUE for each by
// default, which leaves them to the miniport.
void SetScsiPortTransferLimits(ULONG maximumTransferLength, ULONG numberOfPhysicalBreaks);
// The configuration a port's miniport left when it was found.
PORT_CONFIGURATION_INFORMATION ScsiPortConfiguration(ULONG portNumber);

// How often a request answered BUSY goes back to its unit, one port tick
// (1 ms) after each answer, before the port hands the BUSY answer on.
inline constexpr uint32_t kScsiPortBusyRetries = 20;
// The port's tick, in 100 ns units of the kernel clock.
inline constexpr ULONGLONG kScsiPortTick = 10000;

// Requests that carry one command in pieces (a transfer longer than the
// adapter takes), queued for their unit together: once one of them ends
// failed or moves less than it asked, those of the group not yet started
// end aborted (SRB_STATUS_ABORTED), moving nothing, as the pieces after a
// failure are never sent. The port reads and writes it under its lock; it
// must outlive each of its requests' finish.
struct SScsiRequestGroup {
    bool broken = false;
};

// A request for one logical unit. `data` is the caller's buffer for either
// direction; it must stay valid until the request is finished. A CDB above
// 16 bytes, or a transfer above the adapter's maximum, is refused with
// SRB_STATUS_INVALID_REQUEST before it reaches the miniport.
struct SScsiRequest {
    UCHAR function = SRB_FUNCTION_EXECUTE_SCSI;
    UCHAR pathId = 0;
    UCHAR targetId = 0;
    UCHAR lun = 0;
    UCHAR cdbLength = 0;
    UCHAR cdb[kMaximumCdbLength] = {};
    ULONG srbFlags = SRB_FLAGS_NO_DATA_TRANSFER;
    void* data = nullptr;
    ULONG dataLength = 0;
    UCHAR senseLength = 0;
    ULONG processId = kSystemProcessId; // whose request it is
    SScsiRequestGroup* group = nullptr;  // null: a request on its own
};

struct SScsiAnswer {
    UCHAR srbStatus = 0;
    UCHAR scsiStatus = 0;
    ULONG dataLength = 0; // the transfer length the miniport left
    UCHAR senseLength = 0; // 0 unless the status says the sense is valid
    UCHAR sense[255] = {};
};

class CScsiRequest;

// Queues the request for its unit and starts it when the unit and the
// adapter are free; null when no port has that number. Below dispatch level.
CScsiRequest* SubmitScsiRequest(ULONG portNumber, const SScsiRequest& request);
bool IsScsiRequestDone(const CScsiRequest* request);
// Waits for the request and ends it; the miniport moved its data in the
// caller's buffer itself.
SScsiAnswer FinishScsiRequest(CScsiRequest* request);

// Returns once the port has done everything due at the kernel time of the
// call: its timer thread sleeps until a later time (or until it is armed)
// and no request is being started. On a manual clock, what a test steps.
void SettleScsiPort(ULONG portNumber);

// The targets (bit t: target t) that answered INQUIRY in the last finished
// rescan, and the number of rescans finished.
ULONG ScsiPortTargets(ULONG portNumber);
ULONG ScsiPortRescans(ULONG portNumber);
// Starts a rescan of the port's bus, as a bus change does (another system's
// re-enumeration of its device tree).
void RescanScsiPort(ULONG portNumber);

// The INQUIRY answer (36 bytes) a target gave in the last finished rescan;
// false when it did not answer.
bool ScsiPortInquiry(ULONG portNumber, UCHAR targetId, UCHAR (&inquiry)[36]);

// The user a port's unit belongs to (ScsiPortSetUnitOwner); false when
// anyone may change it.
bool ScsiPortUnitOwner(ULONG portNumber, UCHAR targetId, ULONG& ownerUid);

// The numbers of the ports in service, in order.
std::vector<ULONG> ScsiPortNumbers();

// What a finished rescan found: the targets that answered INQUIRY and their
// answers.
struct SScsiRescan {
    ULONG targets = 0; // bit t: target t
    UCHAR inquiry[32][36] = {};
};

// What the storage stack above the ports hears of them: a port's rescan
// ended (called outside the port's lock, below dispatch level, on whichever
// thread ended it; the first one may come before ScsiPortInitialize has
// returned), and a port is about to go (before its device does). One
// observer at a time; null ends it.
class IScsiPortObserver {
public:
    virtual void RescanEnded(ULONG portNumber, const SScsiRescan& rescan) = 0;
    virtual void PortGoing(ULONG portNumber) = 0;

protected:
    ~IScsiPortObserver() = default;
};
void ObserveScsiPorts(IScsiPortObserver* observer);

// The number of the driver's first port, or SP_UNINITIALIZED_VALUE.
ULONG FirstScsiPortOf(PDRIVER_OBJECT driverObject);

// Taking a driver's ports down, in two steps around the driver's unload:
// Stop asks each adapter to stop (when the miniport has adapter control),
// ends its timer and lets no callback run again; Delete ends what is left
// of its requests (SRB_STATUS_ABORTED), removes its device, link and
// DEVICEMAP entry and gives the driver object its dispatch table back.
void StopScsiPorts(PDRIVER_OBJECT driverObject);
void DeleteScsiPorts(PDRIVER_OBJECT driverObject);

// The dispatch routine the port puts into a driver object for a major
// function (null for one it leaves alone).
PDRIVER_DISPATCH ScsiPortDispatchRoutine(UCHAR majorFunction);

// How the port layer of another system (Platform/Win9x) registers an
// adapter: whether the port is recorded under DEVICEMAP, and a lock that all
// of the miniport's code runs under, which the port takes before its own
// around every callback (and gives back once it has let its own go).
struct SScsiPortSystem {
    bool writeDeviceMap = true;
    void (*enterMiniport)() = nullptr;
    void (*leaveMiniport)() = nullptr;
};

// ScsiPortInitialize on behalf of such a layer, with the NT registration
// record it made of its own (checked as ScsiPortInitialize checks it).
ULONG InitializeScsiPort(PVOID argument1, PHW_INITIALIZATION_DATA hwInitializationData, PVOID hwContext,
                         const SScsiPortSystem& system);

} // namespace Nt::Host
