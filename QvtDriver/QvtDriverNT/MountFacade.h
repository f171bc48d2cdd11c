// CQvtMountFacade: the driver singleton over the mount service
// (MountService.h), the worker thread that carries out the queued control
// commands, and the home of the commands that run at once in the sender's
// thread. The control protocol parses and checks each command block, locks
// the buffers it names and calls the member for its command.
#pragma once

#include <cstdint>

#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/ControlRequest.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"
#include "QvtDriver/QvtDriverNT/MountService.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {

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
