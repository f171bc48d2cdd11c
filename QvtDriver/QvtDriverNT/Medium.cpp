/*
 * Base behaviour of every medium: Attach checks the sector count before taking ownership of mount
 * info and stream, Detach destroys both, and the checks report a bad range or a wrong context.
 */
#include "QvtDriver/QvtDriverNT/Medium.h"

#include "Base/ScsiCodes.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt {

CQvtMedium::~CQvtMedium()
{
    if (IsAttached())
        IgnoreError(Detach(), "a destructor has nobody to tell");
}

CErrorState CQvtMedium::Attach(CQvtDeviceMountInfo* mountInfo, CQvtStream* stream)
{
    const uint64_t sectors = mountInfo->GetSectorCount();
    // All checks come before the old image is detached, so a rejected image leaves the current one
    // attached.
    if (sectors == 0)
        return CErrorState(eQvtError_ImageCorrupt);
    if (sectors > uint64_t{UINT32_MAX} + 1)
        return CErrorState(eQvtError_OutOfRange);
    if (IsAttached())
        IgnoreError(Detach(), "the old image goes whatever its detach says");
    mMountInfo = mountInfo;
    mStream = stream;
    // 2^32 sectors give last block 0xFFFFFFFF, the largest LBA that fits in 32 bits.
    mLastLba = static_cast<uint32_t>(sectors - 1);
    return {};
}

CErrorState CQvtMedium::Detach()
{
    delete mStream;
    delete mMountInfo;
    mStream = nullptr;
    mMountInfo = nullptr;
    mLastLba = 0;
    return {};
}

bool CQvtMedium::IsWriteProtected()
{
    return true;
}

CErrorState CQvtMedium::CheckRange(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count) const
{
    // The room is computed in 64 bits because, with lba 0 and last block 0xFFFFFFFF, it is 2^32.
    // With last block 99 and lba 90, a count of 10 passes and 11 fails.
    if (lba > mLastLba || count > uint64_t{mLastLba} - lba + 1) {
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscLbaOutOfRange, 0);
        return CErrorState(eQvtError_OutOfRange);
    }
    return {};
}

CErrorState CQvtMedium::CheckServeHere(Nt::PSCSI_REQUEST_BLOCK srb) const
{
    const auto* extension = static_cast<const QvtSrbExtension*>(srb->SrbExtension);
    if ((mMountInfo != nullptr && mMountInfo->IsMemDiskImageType()) || extension->WorkerOwned)
        return {};
    return CErrorState(eQvtError_InvalidIrql);
}

} // namespace Qvt
