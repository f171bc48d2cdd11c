// CQvtMountService: the driver's worker for the control commands that open
// image files, change the set of units, release media or read CD sectors
// for the sender. Each such command becomes a work item on one worker thread
// (10 task slots, started with the first item); the item carries a copy of
// the control request, whose completion routine gets the work's result pair.
// The commands that run at once in the sender's thread (query, list, eject,
// load, audio end) are plain members. A build's subclass names the sender
// (GetRequesterProcessId) and may wrap the work, as the NT build does to
// impersonate the sender.
//
// A unit that holds a user's medium is that user's: unmounting, ejecting,
// loading or mounting over it answers -99993 with STATUS_ACCESS_DENIED to
// anyone the build does not let change it (MayChangeUnit), "every unit"
// means every unit the sender may change, and a query of such a unit tells
// its kind and state but not its image.
//
// Queue operations set `pending` when the work was queued; the request then
// completes later, on the worker. A queued mount takes over the copies it
// is given and frees them when its work ends (the key's wiped first), and a
// queued read the lock of its buffer; when nothing was queued they stay the
// caller's.
#pragma once

#include <cstdint>

#include "QvtDriver/QvtDriverNT/ControlRequest.h"
#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/QvtThread.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {

struct QvtLockHandle;
class CQvtLogicalUnit;

// A mount's key (only when the sender gave one) and mount info: copies of
// the sender's buffers in the driver's own memory, taken once before
// anything reads them, so that what the mount checks is what it uses
// whatever the sender does to its memory meanwhile. The key's copy lives in
// secret memory.
struct SQvtMountArguments {
    QvtUnitAddress address = 0;
    uint8_t* key = nullptr;
    uint32_t keyLength = 0;
    uint8_t* mountInfo = nullptr;
    uint32_t mountInfoLength = 0;
};

// Frees the arguments' copies (the key's wiped) and clears them.
void FreeMountArguments(SQvtMountArguments& arguments);

// A read of CD sectors into the sender's buffer, locked unless empty.
struct SQvtReadCdArguments {
    QvtUnitAddress address = 0;
    uint32_t firstSector = 0;
    uint32_t sectorCount = 0;
    uint32_t bytesPerSector = 0;
    QvtLockHandle* bufferLock = nullptr;
    uint8_t* buffer = nullptr;
};

// Kinds of work, in the order of the service's operations.
enum EQvtMountWork : uint32_t {
    eQvtMountWork_SetCounts = 0,
    eQvtMountWork_DeleteSurplus = 1,
    eQvtMountWork_Mount = 2,
    eQvtMountWork_Unmount = 3,
    eQvtMountWork_ReadCdSectors = 4,
    eQvtMountWork_Unsupported = 5,
};

class CQvtMountService;

struct QvtMountWorkItem : CHeapObject {
    CQvtMountService* service = nullptr;
    uint32_t workType = 0;
    uint32_t requesterProcessId = 0;
    QvtControlRequest request;
    // Type 0.
    uint32_t diskCount = 0;
    uint32_t cdCount = 0;
    // Type 2.
    SQvtMountArguments mount;
    // Type 3: an address or kQvtAllUnits.
    QvtUnitAddress unmountAddress = 0;
    uint8_t force = 0;
    bool forgetImageInfo = false;
    // Type 4.
    SQvtReadCdArguments read;
};

class CQvtMountService : public CQvtDriverComponent {
public:
    static constexpr uint32_t kWorkerTaskSlots = 10;
    // How long a CD read the service sends itself may take, in milliseconds
    // of the kernel clock.
    static constexpr uint32_t kInternalReadTimeout = 30000;

    // Stops the worker when it runs and frees the internal requests.
    ~CQvtMountService() override;

    virtual CErrorState QueueSetCounts(const QvtControlRequest& request, uint32_t diskCount, uint32_t cdCount,
                                       bool& pending);
    virtual CErrorState QueueDeleteSurplus(const QvtControlRequest& request, bool& pending);
    virtual CErrorState QueueMount(const QvtControlRequest& request, const SQvtMountArguments& arguments,
                                   bool& pending);
    // An address or kQvtAllUnits.
    virtual CErrorState QueueUnmount(const QvtControlRequest& request, QvtUnitAddress address, uint8_t force,
                                     bool forgetImageInfo, bool& pending);
    virtual CErrorState QueueReadCdSectors(const QvtControlRequest& request, const SQvtReadCdArguments& arguments,
                                           bool& pending);

    // Fills `info` (zeroed by the caller) for the unit at the address and
    // sets `filled`; -99975 with `filled` clear when no unit is there. An
    // error of the drive-letter search leaves the record filled.
    virtual CErrorState FillDeviceInfo(QvtUnitAddress address, QvtDeviceInfo& info, bool& filled);
    // The units that are neither removal-pending nor gone, in table order:
    // -99980, nothing written, when there are more than `capacity`.
    virtual CErrorState FillDeviceList(QvtDeviceListEntry* entries, uint32_t capacity, uint32_t& count);
    virtual CErrorState EjectUnit(QvtUnitAddress address, uint8_t force);
    virtual CErrorState LoadUnitMedium(QvtUnitAddress address);
    // The CD unit's audio play has finished; -99975 when no CD unit is there.
    virtual CErrorState FinishAudioPlay(QvtUnitAddress address);

    // Queues the item (its arguments filled) as work of `workType` for the
    // request: starts the worker first when it does not run (-99999 or
    // -99998, nothing queued) and takes the sender's process id now.
    CErrorState QueueWork(QvtMountWorkItem* item, uint32_t workType, const QvtControlRequest& request);

protected:
    CQvtMountService();

    // The work of each type; the NT build runs all but the first as the
    // sender.
    virtual CErrorState DoSetCounts(QvtMountWorkItem& item);
    virtual CErrorState DoDeleteSurplus(QvtMountWorkItem& item);
    virtual CErrorState DoMount(QvtMountWorkItem& item);
    virtual CErrorState DoUnmount(QvtMountWorkItem& item);
    virtual CErrorState DoReadCdSectors(QvtMountWorkItem& item);
    virtual CErrorState DoUnsupported(QvtMountWorkItem& item);
    // The worker's task: the item's work, its result into the request, the
    // request's completion, and the item freed.
    virtual void RunWorkItem(QvtMountWorkItem* item);
    // The process that sends the current request.
    virtual uint32_t GetRequesterProcessId() = 0;
    // Whether the process may change the unit; a build without users lets
    // every process.
    virtual bool MayChangeUnit(CQvtLogicalUnit& unit, uint32_t requesterProcessId);
    // Whether the process may change the unit table (the device counts,
    // deleting surplus units), which takes every user's units with it; a
    // build without users lets every process.
    virtual bool MayChangeUnitTable(uint32_t requesterProcessId);
    // Lets the queued work run and ends the worker; a subclass calls it
    // before its own part goes.
    void StopWorker();

private:
    struct SInternalRead;

    static void WorkerTask(void* data);
    CErrorState Queue(QvtMountWorkItem* item, uint32_t workType, const QvtControlRequest& request, bool& pending);
    // Gives back the copies and locks an item still holds.
    static void ReleaseItemBuffers(QvtMountWorkItem& item);
    // Frees the internal reads that timed out and have ended since.
    void CollectAbandonedReads(bool all);

    CQvtThread mWorker;
    // The internal read request of the next CD read; one that timed out is
    // kept, with the sender's buffer, until the unit lets it go.
    SInternalRead* mRead = nullptr;
    SInternalRead* mAbandoned = nullptr;
};

} // namespace Qvt
