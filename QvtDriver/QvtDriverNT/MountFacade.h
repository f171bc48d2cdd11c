// CQvtMountFacade: the driver singleton over the mount service, the worker
// thread that carries out the queued control commands, and the home of the
// commands that run at once in the sender's thread. The control protocol
// parses and checks each command block, locks the buffers it names and
// calls the member for its command.
//
// Queue operations set `pending` when the work was queued; the request then
// completes later, through the record's completion routine, on the worker.
// A queued mount or read takes over the locks it is given and releases them
// when its work ends (a key's copy wiped first, UnlockWiped); when nothing
// was queued the locks stay the caller's.
#pragma once

#include <cstdint>

#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/ControlRequest.h"
#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {

struct QvtLockHandle;

// A mount's buffers, locked: the key only when the sender gave one.
struct SQvtMountArguments {
    QvtUnitAddress address = 0;
    QvtLockHandle* keyLock = nullptr;
    uint8_t* key = nullptr;
    uint32_t keyLength = 0; // as sent
    QvtLockHandle* mountInfoLock = nullptr;
    uint8_t* mountInfo = nullptr;
    uint32_t mountInfoLength = 0;
};

// A read of CD sectors into the sender's buffer, locked unless empty.
struct SQvtReadCdArguments {
    QvtUnitAddress address = 0;
    uint32_t firstSector = 0;
    uint32_t sectorCount = 0;
    uint32_t bytesPerSector = 0;
    QvtLockHandle* bufferLock = nullptr;
    uint8_t* buffer = nullptr;
};

class CQvtMountService : public CQvtDriverComponent {
public:
    virtual CErrorState QueueSetCounts(const QvtControlRequest& request, uint32_t diskCount, uint32_t cdCount,
                                       bool& pending) = 0;
    virtual CErrorState QueueDeleteSurplus(const QvtControlRequest& request, bool& pending) = 0;
    virtual CErrorState QueueMount(const QvtControlRequest& request, const SQvtMountArguments& arguments,
                                   bool& pending) = 0;
    // An address or kQvtAllUnits.
    virtual CErrorState QueueUnmount(const QvtControlRequest& request, QvtUnitAddress address, uint8_t force,
                                     bool forgetImageInfo, bool& pending) = 0;
    virtual CErrorState QueueReadCdSectors(const QvtControlRequest& request, const SQvtReadCdArguments& arguments,
                                           bool& pending) = 0;

    // Fills `info` (zeroed by the caller) for the unit at the address and
    // sets `filled`; -99975 with `filled` clear when no unit is there. An
    // error of the drive-letter search leaves the record filled.
    virtual CErrorState FillDeviceInfo(QvtUnitAddress address, QvtDeviceInfo& info, bool& filled) = 0;
    // The units that are neither removal-pending nor gone, in table order:
    // -99980, nothing written, when there are more than `capacity`.
    virtual CErrorState FillDeviceList(QvtDeviceListEntry* entries, uint32_t capacity, uint32_t& count) = 0;
    virtual CErrorState EjectUnit(QvtUnitAddress address, uint8_t force) = 0;
    virtual CErrorState LoadUnitMedium(QvtUnitAddress address) = 0;
    // The CD unit's audio play has finished; -99975 when no CD unit is there.
    virtual CErrorState FinishAudioPlay(QvtUnitAddress address) = 0;
};

class CQvtMountFacade : public CQvtFacade<CQvtMountService, &CQvtPlatformFactory::CreateMountService>,
                        public CQvtSingleton<CQvtMountFacade> {
public:
    CErrorState QueueSetCounts(const QvtControlRequest& request, uint32_t diskCount, uint32_t cdCount, bool& pending)
    {
        return mInner->QueueSetCounts(request, diskCount, cdCount, pending);
    }
    CErrorState QueueDeleteSurplus(const QvtControlRequest& request, bool& pending)
    {
        return mInner->QueueDeleteSurplus(request, pending);
    }
    CErrorState QueueMount(const QvtControlRequest& request, const SQvtMountArguments& arguments, bool& pending)
    {
        return mInner->QueueMount(request, arguments, pending);
    }
    CErrorState QueueUnmount(const QvtControlRequest& request, QvtUnitAddress address, uint8_t force,
                             bool forgetImageInfo, bool& pending)
    {
        return mInner->QueueUnmount(request, address, force, forgetImageInfo, pending);
    }
    CErrorState QueueReadCdSectors(const QvtControlRequest& request, const SQvtReadCdArguments& arguments,
                                   bool& pending)
    {
        return mInner->QueueReadCdSectors(request, arguments, pending);
    }
    CErrorState ReadCdSectorsMode0() { return CErrorState(eQvtError_NotImplemented); }
    CErrorState FillDeviceInfo(QvtUnitAddress address, QvtDeviceInfo& info, bool& filled)
    {
        return mInner->FillDeviceInfo(address, info, filled);
    }
    CErrorState FillDeviceList(QvtDeviceListEntry* entries, uint32_t capacity, uint32_t& count)
    {
        return mInner->FillDeviceList(entries, capacity, count);
    }
    CErrorState EjectUnit(QvtUnitAddress address, uint8_t force) { return mInner->EjectUnit(address, force); }
    CErrorState LoadUnitMedium(QvtUnitAddress address) { return mInner->LoadUnitMedium(address); }
    CErrorState FinishAudioPlay(QvtUnitAddress address) { return mInner->FinishAudioPlay(address); }

    // Through the ASPI layer.
    CErrorState RegisterNotifyEvent(Nt::HANDLE event) { return CQvtAspiFacade::Instance()->SetChangeEvent(event); }
    CErrorState TakeNotice(QvtDriverNotice& notice) { return CQvtAspiFacade::Instance()->GetNotice(notice); }
    CErrorState ExecuteAspi(QvtUserPtr32 requestBlock)
    {
        return CQvtAspiFacade::Instance()->ExecuteAspiRequest(requestBlock);
    }
};

} // namespace Qvt
