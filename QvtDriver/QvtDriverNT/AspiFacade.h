// CQvtAspiFacade: the driver singleton over the ASPI layer, through which the
// units reach the system's storage stack and the service. The control
// protocol reaches it for the service's notify event, the CD-audio notice and
// the ASPI pass-through; the units, to eject a unit's medium through the
// system and to find the drive letter the system gave a unit; the CD units,
// to post their audio notices; a data file's open, for its volume's sector
// size. Its other operations come with the layer.
//
// The layer's base keeps the driver's one pending CD-audio notice: a CD unit
// posts it, the service collects it with the get-notice command, and a notice
// that is not collected before the next post is overwritten.
#pragma once

#include <cstdint>

#include "Platform/Kernel/NtTypes.h"
#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"
#include "Shared/Common/QvtSync.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {

class CQvtLogicalUnit;

class CQvtAspiLayer : public CQvtDriverComponent {
public:
    // The notice starts as all zero; the lock's outcome is the
    // construction error.
    CQvtAspiLayer();

    // Releases the event registered before; a handle of the sender's
    // process (0: none) then becomes the event a posted notice signals.
    // -99989 with the system status when it is no event.
    virtual CErrorState SetChangeEvent(Nt::HANDLE event) = 0;
    // The unit operations; a layer without a system to ask answers -99995.
    // Sends the storage eject request to the unit's drive.
    virtual CErrorState EjectUnitMedium(CQvtLogicalUnit* unit);
    virtual CErrorState GetUnitDriveLetter(CQvtLogicalUnit* unit, uint8_t& letter);
    // The bytes per sector of the drive with this letter, from its
    // geometry; a data file's open asks it.
    virtual CErrorState GetBytesPerSector(char driveLetter, uint32_t* bytesPerSector);
    // Makes the system look for the units again after a change of the
    // unit set (Windows 9x; the NT port learns of it from the adapter).
    virtual CErrorState AnnounceUnitSetChange();

    // A play of `length` sectors from `start` on the unit at `unit`.
    virtual CErrorState PostPlayNotice(QvtUnitAddress unit, uint32_t start, uint32_t length);
    // Pause (resume clear) or resume of the play the notice describes: the
    // address, start and length stay those of the last play.
    virtual CErrorState PostPauseResumeNotice(QvtUnitAddress unit, bool resume);
    // The end of the play the notice describes.
    virtual CErrorState PostStopNotice(QvtUnitAddress unit);
    // Copies the pending notice out and clears its kind, start and length
    // (the address stays).
    virtual CErrorState GetNotice(QvtDriverNotice& notice);

    // Runs the ASPI request block at the sender's pointer.
    virtual CErrorState ExecuteAspiRequest(QvtUserPtr32 requestBlock) = 0;

protected:
    // Sets the registered change event, if any; called after a post, outside
    // the notice's lock. The base holds no event.
    virtual void SignalChangeEvent() {}

private:
    // Changes the notice under its lock, then signals the service.
    template <class Change>
    CErrorState Post(Change change);

    CSpinLock mNoticeLock;
    QvtDriverNotice mNotice;
};

class CQvtAspiFacade : public CQvtFacade<CQvtAspiLayer, &CQvtPlatformFactory::CreateAspiLayer>,
                       public CQvtSingleton<CQvtAspiFacade> {
public:
    CErrorState SetChangeEvent(Nt::HANDLE event) { return mInner->SetChangeEvent(event); }
    CErrorState EjectUnitMedium(CQvtLogicalUnit* unit) { return mInner->EjectUnitMedium(unit); }
    CErrorState GetUnitDriveLetter(CQvtLogicalUnit* unit, uint8_t& letter)
    {
        return mInner->GetUnitDriveLetter(unit, letter);
    }
    CErrorState AnnounceUnitSetChange() { return mInner->AnnounceUnitSetChange(); }
    CErrorState GetBytesPerSector(char driveLetter, uint32_t* bytesPerSector)
    {
        return mInner->GetBytesPerSector(driveLetter, bytesPerSector);
    }
    CErrorState PostPlayNotice(QvtUnitAddress unit, uint32_t start, uint32_t length)
    {
        return mInner->PostPlayNotice(unit, start, length);
    }
    CErrorState PostPauseResumeNotice(QvtUnitAddress unit, bool resume)
    {
        return mInner->PostPauseResumeNotice(unit, resume);
    }
    CErrorState PostStopNotice(QvtUnitAddress unit) { return mInner->PostStopNotice(unit); }
    CErrorState GetNotice(QvtDriverNotice& notice) { return mInner->GetNotice(notice); }
    CErrorState ExecuteAspiRequest(QvtUserPtr32 requestBlock) { return mInner->ExecuteAspiRequest(requestBlock); }
};

} // namespace Qvt
