#include "Shared/Image/QvtMountInfoHeader.h"

#include "Base/QvtAssert.h"
#include "Shared/Image/InfoCursor.h"

namespace Qvt {

CErrorState CQvtMountInfoHeader::Validate() const
{
    return ValidatePayloadHeader(QVT_MOUNT_INFO_HEADER_TYPE, OnDiskMountInfoHeader::kSize,
                                 OnDiskMountInfoHeader::kPayloadOffset);
}

CErrorState CQvtMountInfoHeader::Write(CFile& file, uint32_t offset)
{
    QVT_ASSERT(file.IsOpened());
    CQvtMountInfo mountInfo;
    if (CErrorState error = ImportTo(mountInfo); error.IsError())
        return error;
    if (mountInfo.DeviceMountInfo()->IsFileCdromImageType()) {
        // The sizes stay as they are, so the header keeps its length.
        const uint32_t nextHeader = NextHeader();
        mountInfo.SetCompressIndexLocation(offset + OnDiskMountInfoHeader::kSize);
        if (CErrorState error = Fill(mountInfo); error.IsError())
            return error;
        SetNextHeader(nextHeader);
    }
    return CQvtHeader::Write(file, offset);
}

CErrorState CQvtMountInfoHeader::Fill(const CQvtMountInfo& mountInfo)
{
    const uint32_t payloadLength = mountInfo.GetSizeForExport();
    if (payloadLength > kMaxMountInfoPayload)
        return CErrorState(eQvtError_OutOfRange);
    if (CErrorState error = Begin(QVT_MOUNT_INFO_HEADER_TYPE, OnDiskMountInfoHeader::kSize + payloadLength);
        error.IsError())
        return error;
    PutU32(OnDiskMountInfoHeader::kPayloadOffset, OnDiskMountInfoHeader::kSize);
    PutU32(OnDiskMountInfoHeader::kPayloadLength, payloadLength);
    uint32_t exportedLength = 0;
    const CErrorState error = mountInfo.Export(Bytes() + OnDiskMountInfoHeader::kSize, payloadLength, exportedLength);
    QVT_ASSERT(error.IsError() || exportedLength == mountInfo.GetSizeForExport());
    return error;
}

CErrorState CQvtMountInfoHeader::ImportTo(CQvtMountInfo& mountInfo) const
{
    uint32_t importedLength = 0;
    if (CErrorState error = mountInfo.Import(Payload(), PayloadLength(), importedLength); error.IsError())
        return error;
    if (importedLength != PayloadLength())
        return CErrorState(eQvtError_HeaderMalformed);
    return {};
}

CErrorState CQvtMountInfoHeader::CheckCompressedImageFits(const CQvtFileCdromMountInfo& cdromMountInfo,
                                                          uint64_t plannedLength)
{
    // The mount info as it will be written: without an index set it may
    // already hold, with one index of all the planned blocks instead. One
    // index takes them all, as an index rolls over only near 4 GB of
    // compressed bytes, far beyond what the header could list.
    const uint32_t blockSize = cdromMountInfo.CompressBlockSize();
    QVT_ASSERT(blockSize != 0);
    const CQvCompressIndexInfoSet* indexSet = cdromMountInfo.CompressIndexInfoSet();
    const uint64_t blocks = plannedLength / blockSize + (plannedLength % blockSize != 0);
    const uint64_t indexSize = CQvCompressIndexInfoSet::kRecordSize +
                               RoundRecordSize(CQvCompressIndexInfo::kFixedSize + 4 * blocks);
    const uint64_t payloadLength = uint64_t{cdromMountInfo.GetSizeForExport()} -
                                   (indexSet != nullptr ? indexSet->GetSizeForExport() : 0) + indexSize;
    if (payloadLength > kMaxMountInfoPayload)
        return CErrorState(eQvtError_OutOfRange);
    return {};
}

} // namespace Qvt
