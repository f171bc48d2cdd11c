// CQvtMedium: what a logical unit reads and writes. It owns the image's
// device mount info and the top of its image stream stack, knows the last
// block, checks a transfer's range and decides whether a request may be
// served where it arrived (start-I/O) or must move to the unit's worker
// thread. The disk and CD media derive from it.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"
#include "Platform/Kernel/ScsiPort.h"
#include "QvtDriver/QvtDriverNT/ImageOwner.h"

namespace Qvt {

class CQvtDeviceMountInfo;
class CQvtStream;

class CQvtMedium : public CErrorState, public CHeapObject {
public:
    // Detaches what is attached.
    virtual ~CQvtMedium();
    CQvtMedium(const CQvtMedium&) = delete;
    CQvtMedium& operator=(const CQvtMedium&) = delete;

    // Takes the mount info and the stream (both owned from now on) and sets
    // the last block from the mount info's sector count. A count of 0 is
    // -99971 and one above 2^32 is -99973; the medium then takes nothing
    // and the caller keeps both. Attaching over an attached pair detaches
    // that first.
    virtual CErrorState Attach(CQvtDeviceMountInfo* mountInfo, CQvtStream* stream);
    // Destroys the stream and the mount info; the last block becomes 0.
    virtual CErrorState Detach();
    // Moves `count` blocks from `lba` into the request's data buffer and
    // answers the request. -99950: the request must move to the worker,
    // with its status to be restored by the caller.
    virtual CErrorState Read(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count, uint8_t expectedSectorType,
                             uint8_t flags, uint8_t subChannelSelection) = 0;
    virtual CErrorState Write(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count) = 0;
    // Makes every write the medium acknowledged durable and answers the
    // request: success, or 3/0C/00 when that fails. -99950 as for Read.
    virtual CErrorState Flush(Nt::PSCSI_REQUEST_BLOCK srb) = 0;
    virtual bool IsWriteProtected();

    // 5/21/00 with transfer length 0 and -99973 when [lba, lba + count)
    // leaves the medium.
    CErrorState CheckRange(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count) const;
    // Success when the image is a memory disk or the unit's worker owns the
    // request; else -99950.
    CErrorState CheckServeHere(Nt::PSCSI_REQUEST_BLOCK srb) const;

    bool IsAttached() const { return mMountInfo != nullptr; }
    uint32_t LastLba() const { return mLastLba; }
    CQvtDeviceMountInfo* MountInfo() const { return mMountInfo; }
    CQvtStream* Stream() const { return mStream; }
    // Whom the image's files opened as at the mount; a unit restored at
    // driver start opens them as this owner for the host's own requests.
    const SQvtImageOwner& ImageOwner() const { return mImageOwner; }
    void SetImageOwner(const SQvtImageOwner& owner) { mImageOwner = owner; }

protected:
    CQvtMedium() = default;

private:
    CQvtDeviceMountInfo* mMountInfo = nullptr;
    CQvtStream* mStream = nullptr;
    uint32_t mLastLba = 0;
    SQvtImageOwner mImageOwner;
};

} // namespace Qvt
