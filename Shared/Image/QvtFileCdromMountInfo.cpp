#include "Shared/Image/QvtFileCdromMountInfo.h"

#include "Base/QvtAssert.h"
#include "Shared/Image/InfoRecord.h"

namespace Qvt {

CQvtFileCdromMountInfo::CQvtFileCdromMountInfo(EIndexSetPlace indexSetPlace)
    : CQvtFileDeviceMountInfo(FILE_CDROM_IMAGE_TYPE), mIndexSetPlace(indexSetPlace)
{
}

CQvtFileCdromMountInfo::~CQvtFileCdromMountInfo()
{
    delete mDVDMountInfo;
    delete mCompressIndexInfoSet;
}

CErrorState CQvtFileCdromMountInfo::CreateDVDMountInfo(CQvtInfoStub** record)
{
    QVT_ASSERT(record);
    QVT_ASSERT(NULL == DVDMountInfo());
    *record = mDVDMountInfo = new CQvtInfoStub;
    return mDVDMountInfo != nullptr ? CErrorState() : CErrorState(eQvtError_OutOfMemory);
}

CErrorState CQvtFileCdromMountInfo::CreateCompressIndexInfoSet(CQvCompressIndexInfoSet** set)
{
    QVT_ASSERT(set);
    QVT_ASSERT(NULL == mCompressIndexInfoSet);
    *set = mCompressIndexInfoSet = new CQvCompressIndexInfoSet(CompressBlockSize());
    return mCompressIndexInfoSet != nullptr ? CErrorState() : CErrorState(eQvtError_OutOfMemory);
}

uint64_t CQvtFileCdromMountInfo::GetSectorCount() const
{
    return mSessionSet.GetSectorCount();
}

// u32 record size, u32 compressor, u32 level, u32 block size, u64 the
// uncompressed length, u32 offset and u32 size of the index set in the
// control file, a byte that says whether the DVD record follows, 15 bytes of
// 0; then the session set, the DVD record and the index set.
struct CQvtFileCdromMountInfo::Layout {
    static constexpr SInfoField<CQvtFileCdromMountInfo> kFields[] = {
        Field<&CQvtFileCdromMountInfo::mCompressAlgorithm>(4),
        Field<&CQvtFileCdromMountInfo::mCompressLevel>(8),
        Field<&CQvtFileCdromMountInfo::mCompressBlockSize>(12, kDefaultCompressBlockSize),
        Field<&CQvtFileCdromMountInfo::mUncompressedLength>(16),
        Field<&CQvtFileCdromMountInfo::mCompressIndexSetOffset>(24),
        Field<&CQvtFileCdromMountInfo::mCompressIndexSetSize>(28),
    };
    static constexpr uint32_t kDvdAt = 32;
    static_assert(FieldsEnd(kFields) <= kDvdAt && kDvdAt < kRecordSize);
};

CErrorState CQvtFileCdromMountInfo::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CErrorState error = CQvtFileDeviceMountInfo::DoImport(buffer, bufferLength, used);
    if (error.IsError())
        return error;
    CInfoReader reader(buffer, bufferLength, used);
    if (error = reader.OpenFixed(kRecordSize); error.IsError())
        return error;
    ReadFields(reader, Layout::kFields, *this);
    const bool dvd = reader.U8(Layout::kDvdAt) != 0;
    reader.Close();
    // The index set is made with the block size read here, so the record's
    // rules hold before it is.
    if (error = ValidateCdRecord(); error.IsError())
        return error;

    if (error = mSessionSet.Import(buffer, bufferLength, used); error.IsError())
        return error;
    if (dvd) {
        CQvtInfoStub* record;
        if (error = CreateDVDMountInfo(&record); error.IsError())
            return error;
        if (error = record->Import(buffer, bufferLength, used); error.IsError())
            return error;
    }
    if (mCompressAlgorithm != 0) {
        CQvCompressIndexInfoSet* set;
        if (error = CreateCompressIndexInfoSet(&set); error.IsError())
            return error;
        if (mIndexSetPlace == kIndexInBlob) {
            if (error = set->Import(buffer, bufferLength, used); error.IsError())
                return error;
        }
    }
    return {};
}

CErrorState CQvtFileCdromMountInfo::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CErrorState error = CQvtFileDeviceMountInfo::DoExport(buffer, bufferLength, used);
    if (error.IsError())
        return error;
    error = ExportSizedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used,
                              [this](CInfoWriter& writer) {
                                  writer.PutU8(Layout::kDvdAt, mDVDMountInfo != nullptr ? 1 : 0);
                              });
    if (error.IsError())
        return error;
    if (error = mSessionSet.Export(buffer, bufferLength, used); error.IsError())
        return error;
    if (mDVDMountInfo != nullptr) {
        if (error = mDVDMountInfo->Export(buffer, bufferLength, used); error.IsError())
            return error;
    }
    if (mCompressIndexInfoSet != nullptr && mIndexSetPlace == kIndexInBlob)
        error = mCompressIndexInfoSet->Export(buffer, bufferLength, used);
    return error;
}

uint32_t CQvtFileCdromMountInfo::DoGetSizeForExport() const
{
    uint32_t size = CQvtFileDeviceMountInfo::DoGetSizeForExport() + kRecordSize + mSessionSet.GetSizeForExport();
    if (mDVDMountInfo != nullptr)
        size += mDVDMountInfo->GetSizeForExport();
    if (mCompressIndexInfoSet != nullptr && mIndexSetPlace == kIndexInBlob)
        size += mCompressIndexInfoSet->GetSizeForExport();
    return size;
}

// The compress stream buffers a whole block and the index divides by its
// size, so it is neither 0 nor huge. The driver reads the index set from the
// control file into a buffer of the recorded size: the set fits a mount-info
// header and its bytes lie within a 32-bit file offset.
CErrorState CQvtFileCdromMountInfo::ValidateCdRecord() const
{
    if (!IsValidCompressBlockSize(mCompressBlockSize) || mCompressIndexSetSize > kMaxCompressIndexSetSize ||
        uint64_t{mCompressIndexSetOffset} + mCompressIndexSetSize > UINT32_MAX)
        return CErrorState(eQvtError_ImageCorrupt);
    return {};
}

CErrorState CQvtFileCdromMountInfo::DoValidate() const
{
    CErrorState error = CQvtFileDeviceMountInfo::DoValidate();
    if (error.IsntError())
        error = ValidateCdRecord();
    if (error.IsntError())
        error = mSessionSet.Validate();
    if (error.IsntError() && mDVDMountInfo != nullptr)
        error = mDVDMountInfo->Validate();
    if (error.IsntError() && mCompressIndexInfoSet != nullptr)
        error = mCompressIndexInfoSet->Validate();
    return error;
}

void CQvtFileCdromMountInfo::DoClear()
{
    CQvtFileDeviceMountInfo::DoClear();
    delete mDVDMountInfo;
    mDVDMountInfo = nullptr;
    delete mCompressIndexInfoSet;
    mCompressIndexInfoSet = nullptr;
    ClearFields(Layout::kFields, *this);
    mSessionSet.Clear();
}

} // namespace Qvt
