/*
 * Lets the holder read a serialised mount info of any image kind by reading its device record
 * twice. The first read goes into a plain device record to learn the type, the second into a new
 * object of the matching class, which the holder keeps and deletes. Export, size, validation and
 * clearing forward to that object. The compress-index location is written straight into a CD mount
 * info's fields.
 */
#include "Shared/Image/QvtMountInfo.h"

#include "Base/QvtAssert.h"

namespace Qvt {

namespace {

// A new, empty mount info of the kind; its construction error, or -99998.
CErrorState CreateDeviceMountInfo(uint32_t deviceType, CQvtDeviceMountInfo** created)
{
    // The device record's validation admits no other type.
    QVT_ASSERT(IsImageType(deviceType));
    CQvtDeviceMountInfo* deviceMountInfo = NewDeviceMountInfo(deviceType);
    if (deviceMountInfo == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    // A new object can carry its own construction error; it is then deleted and that error
    // returned, so the caller has nothing to release.
    if (deviceMountInfo->IsError()) {
        const CErrorState error = deviceMountInfo->ErrorState();
        delete deviceMountInfo;
        return error;
    }
    *created = deviceMountInfo;
    return {};
}

} // namespace

CQvtMountInfo::~CQvtMountInfo()
{
    delete mDeviceMountInfo;
}

void CQvtMountInfo::AttachMountInfo(CQvtDeviceMountInfo* deviceMountInfo)
{
    QVT_ASSERT(!MountInfoIsAttached());
    QVT_ASSERT(deviceMountInfo);
    mDeviceMountInfo = deviceMountInfo;
}

CQvtDeviceMountInfo* CQvtMountInfo::DetachMountInfo()
{
    QVT_ASSERT(MountInfoIsAttached());
    QVT_ASSERT(NULL != mDeviceMountInfo);
    CQvtDeviceMountInfo* const deviceMountInfo = mDeviceMountInfo;
    mDeviceMountInfo = nullptr;
    return deviceMountInfo;
}

void CQvtMountInfo::SetCompressIndexLocation(uint32_t payloadPosition)
{
    QVT_ASSERT(MountInfoIsAttached());
    // Mount infos that are not CD ones, and CD ones without an index set, return unchanged.
    auto* const cdrom = dynamic_cast<CQvtFileCdromMountInfo*>(mDeviceMountInfo);
    if (cdrom == nullptr || cdrom->CompressIndexInfoSet() == nullptr)
        return;
    // The index set is the payload's last record.
    const uint32_t size = cdrom->CompressIndexInfoSet()->GetSizeForExport();
    // The sum is taken in 64 bits so it cannot wrap before the check. Example: a payload at 1048
    // and a CD mount info of 5000 bytes with an 800-byte index set give offset 1048 + 5000 - 800 =
    // 5248.
    const uint64_t offset = uint64_t{payloadPosition} + cdrom->GetSizeForExport() - size;
    QVT_ASSERT(offset + size <= UINT32_MAX);
    cdrom->mCompressIndexSetOffset = static_cast<uint32_t>(offset);
    cdrom->mCompressIndexSetSize = size;
}

CErrorState CQvtMountInfo::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    QVT_ASSERT(!MountInfoIsAttached());
    QVT_ASSERT(NULL == mDeviceMountInfo);

    // The device record alone tells the kind; the caller's used stays put.
    CQvtDeviceMountInfo deviceRecord;
    if (deviceRecord.IsError())
        return deviceRecord.ErrorState();
    // The probe reads from a copy of the position, so the second import starts again from the
    // caller's used.
    uint32_t recordUsed = used;
    CErrorState error = deviceRecord.Import(buffer, bufferLength, recordUsed);
    if (error.IsError())
        return error;

    CQvtDeviceMountInfo* deviceMountInfo = nullptr;
    if (error = CreateDeviceMountInfo(deviceRecord.DeviceType(), &deviceMountInfo); error.IsError())
        return error;
    if (error = deviceMountInfo->Import(buffer, bufferLength, used); error.IsError()) {
        delete deviceMountInfo;
        return error;
    }
    QVT_ASSERT(used <= bufferLength);
    // The holder must be attached before returning, because the base Import then validates through
    // DoValidate, which asserts an attached mount info.
    mDeviceMountInfo = deviceMountInfo;
    return {};
}

CErrorState CQvtMountInfo::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    QVT_ASSERT(MountInfoIsAttached());
    return mDeviceMountInfo->Export(buffer, bufferLength, used);
}

uint32_t CQvtMountInfo::DoGetSizeForExport() const
{
    QVT_ASSERT(MountInfoIsAttached());
    return mDeviceMountInfo->GetSizeForExport();
}

CErrorState CQvtMountInfo::DoValidate() const
{
    QVT_ASSERT(MountInfoIsAttached());
    return mDeviceMountInfo->Validate();
}

void CQvtMountInfo::DoClear()
{
    QVT_ASSERT(MountInfoIsAttached());
    // The held object is cleared but stays attached.
    mDeviceMountInfo->Clear();
}

} // namespace Qvt
