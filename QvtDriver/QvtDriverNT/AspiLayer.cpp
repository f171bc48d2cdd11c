/*
 * Gives the base ASPI layer's behaviour for platforms without a system to ask. The unit operations
 * zero their outputs and answer FeatureUnavailable. Every notice post goes through Post, which
 * changes the notice under the spin lock and then signals the service outside it. GetNotice copies
 * the notice and clears everything but its address.
 */
#include "QvtDriver/QvtDriverNT/AspiFacade.h"

namespace Qvt {

CErrorState CQvtAspiLayer::EjectUnitMedium(CQvtLogicalUnit*)
{
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CQvtAspiLayer::GetUnitDriveLetter(CQvtLogicalUnit*, uint8_t& letter)
{
    // Zeroing the output means a caller that ignores the error sees no drive letter.
    letter = 0;
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CQvtAspiLayer::GetBytesPerSector(char, uint32_t* bytesPerSector)
{
    *bytesPerSector = 0;
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CQvtAspiLayer::AnnounceUnitSetChange()
{
    return CErrorState(eQvtError_FeatureUnavailable);
}

CQvtAspiLayer::CQvtAspiLayer()
{
    // The constructor's only possible failure is the spin lock's own error state.
    SetErrorState(mNoticeLock.ErrorState());
}

template <class Change>
CErrorState CQvtAspiLayer::Post(Change change)
{
    mNoticeLock.Lock();
    change(mNotice);
    mNoticeLock.Unlock();
    // The signal comes after the unlock, so an event handler can collect the notice without
    // waiting on this lock.
    SignalChangeEvent();
    return {};
}

CErrorState CQvtAspiLayer::PostPlayNotice(QvtUnitAddress unit, uint32_t start, uint32_t length)
{
    // A play replaces the whole notice, so any notice not yet collected is lost.
    return Post([&](QvtDriverNotice& notice) { notice = {unit, kQvtNoticePlay, start, length}; });
}

CErrorState CQvtAspiLayer::PostPauseResumeNotice(QvtUnitAddress, bool resume)
{
    // Only the kind changes and the unit argument goes unused. If GetNotice ran after the play,
    // the posted pause or resume carries a start and length of 0.
    return Post([&](QvtDriverNotice& notice) { notice.kind = resume ? kQvtNoticeResume : kQvtNoticePause; });
}

CErrorState CQvtAspiLayer::PostStopNotice(QvtUnitAddress)
{
    return Post([](QvtDriverNotice& notice) { notice.kind = kQvtNoticeStop; });
}

CErrorState CQvtAspiLayer::GetNotice(QvtDriverNotice& notice)
{
    mNoticeLock.Lock();
    notice = mNotice;
    // Clearing the kind marks the notice as collected. A second GetNotice with no post in between
    // answers kind None.
    mNotice.kind = kQvtNoticeNone;
    mNotice.firstSector = 0;
    mNotice.length = 0;
    mNoticeLock.Unlock();
    return {};
}

} // namespace Qvt
