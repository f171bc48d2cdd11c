// The port's rescan: at start and after each bus change it sends INQUIRY to
// every target of path 0 through its own queue, and once all have answered
// it keeps the targets that did and their answers, which the host reads and
// the observer hears of. Runs under the port's spin lock (the readers take
// it); the observer is told by Unlock, once the lock is let go.
#include "Platform/Kernel/ScsiPort/Port.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Nt::detail {

ULONG CScsiPort::Targets()
{
    KIRQL old = Lock();
    const ULONG targets = mTargets;
    Unlock(old);
    return targets;
}

ULONG CScsiPort::Rescans()
{
    KIRQL old = Lock();
    const ULONG rescans = mRescans;
    Unlock(old);
    return rescans;
}

bool CScsiPort::Inquiry(UCHAR target, UCHAR (&inquiry)[36])
{
    KIRQL old = Lock();
    const bool found = mTargets & 1u << target;
    std::memcpy(inquiry, mInquiry[target], sizeof inquiry);
    Unlock(old);
    return found;
}

void CScsiPort::RequestRescan()
{
    KIRQL old = Lock();
    mBusChanged = true;
    DriveLocked();
    Unlock(old);
}

void CScsiPort::StartRescanLocked()
{
    mBusChanged = false;
    mRescanning = true;
    mRescanLeft = kRescanTargets;
    mRescanFound = 0;
    for (UCHAR target = 0; target < kRescanTargets; ++target) {
        Host::SScsiRequest inquiry;
        inquiry.targetId = target;
        inquiry.cdbLength = 6;
        inquiry.cdb[0] = SCSIOP_INQUIRY;
        inquiry.cdb[4] = kInquiryLength;
        inquiry.srbFlags = SRB_FLAGS_DATA_IN;
        inquiry.dataLength = kInquiryLength;
        inquiry.senseLength = kRescanSenseLength;
        EnqueueLocked(NewRequest(EOrigin::Rescan, inquiry));
    }
}

void CScsiPort::RescanAnswerLocked(const CScsiRequest* request)
{
    const UCHAR status = SRB_STATUS(request->mSrb.SrbStatus);
    const UCHAR target = request->mSrb.TargetId;
    if (status == SRB_STATUS_SUCCESS || status == SRB_STATUS_DATA_OVERRUN) {
        mRescanFound |= 1u << target;
        std::memset(mRescanInquiry[target], 0, kInquiryLength);
        std::memcpy(mRescanInquiry[target], request->mData.data(),
                    std::min<size_t>({request->mSrb.DataTransferLength, request->mData.size(), kInquiryLength}));
    }
    if (--mRescanLeft == 0) {
        mTargets = mRescanFound;
        std::memcpy(mInquiry, mRescanInquiry, sizeof mInquiry);
        ++mRescans;
        mRescanning = false;
        // Told to the observer once the lock is let go.
        mRescanEnded.reset(new (std::nothrow) Host::SScsiRescan);
        if (mRescanEnded != nullptr) {
            mRescanEnded->targets = mTargets;
            std::memcpy(mRescanEnded->inquiry, mInquiry, sizeof mInquiry);
        }
    }
}

} // namespace Nt::detail
