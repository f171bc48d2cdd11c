#include "Shared/Image/QvtDeviceMountInfo.h"

#include <cstring>
#include <string_view>

#include "Shared/Common/Cp936Bytes.h"
#include "Shared/Common/QvtAssert.h"
#include "Shared/Image/InfoCursor.h"

namespace Qvt {

namespace {
constexpr uint8_t kMemDiskPageable = 0x01;
constexpr uint8_t kMemDiskFormat = 0x02;
constexpr uint8_t kFileDiskReadOnly = 0x01;

// The disk kinds present whole sectors.
bool IsWholeSectors(uint64_t size)
{
    return size % DISK_SECTOR_SIZE == 0;
}

// A disk kind's sector count: its data, a validated record's whole sectors.
uint64_t DiskSectors(uint64_t size)
{
    QVT_ASSERT(IsWholeSectors(size));
    return size / DISK_SECTOR_SIZE;
}
} // namespace

// ---- CQvtDeviceMountInfo --------------------------------------------------

CQvtDeviceMountInfo::CQvtDeviceMountInfo() : CQvtDeviceMountInfo(0) {}

CQvtDeviceMountInfo::CQvtDeviceMountInfo(uint32_t deviceType) : mKind(deviceType), mDeviceType(deviceType)
{
    KeepFirstError(mControlFilePath);
    KeepFirstError(mFileObject);
}

CErrorState CQvtDeviceMountInfo::SetControlFilePath(const char* path)
{
    QVT_ASSERT(path);
    return mControlFilePath.SetText(path);
}

CErrorState CQvtDeviceMountInfo::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CInfoReader reader(buffer, bufferLength, used);
    CErrorState error = reader.OpenFixed(kRecordSize);
    if (error.IsError())
        return error;
    if (reader.U32(4) != kVersion)
        return CErrorState(eQvtError_ImageVersion);
    const char* path = reinterpret_cast<const char*>(reader.Bytes(20, kPathFieldSize));
    if (std::memchr(path, 0, kPathFieldSize) == nullptr)
        return CErrorState(eQvtError_ImageCorrupt);
    if (error = mControlFilePath.SetText(path); error.IsError())
        return error;
    mDeviceType = reader.U32(8);
    mTotalOrigionDataSize = reader.U64(12);
    reader.Close();
    return {};
}

CErrorState CQvtDeviceMountInfo::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CInfoWriter writer(buffer, bufferLength, used);
    CErrorState error = writer.Open(kRecordSize);
    if (error.IsError())
        return error;
    const std::string_view path(mControlFilePath.Text(), mControlFilePath.Length());
    const size_t kept = Text::Cp936PrefixLength(path, kMaxControlFilePathLength);
    writer.PutU32(0, kRecordSize);
    writer.PutU32(4, kVersion);
    writer.PutU32(8, mDeviceType);
    writer.PutU64(12, mTotalOrigionDataSize);
    writer.PutBytes(20, path.data(), static_cast<uint32_t>(kept)); // the NUL is in the zeros
    writer.Close();
    return {};
}

CErrorState CQvtDeviceMountInfo::DoValidate() const
{
    // A record of a kind holds that kind, so the class that reads a blob is
    // always the class of the blob's kind.
    if (!IsImageType(mDeviceType) || (mKind != 0 && mDeviceType != mKind))
        return CErrorState(eQvtError_ImageCorrupt);
    return {};
}

void CQvtDeviceMountInfo::DoClear()
{
    mDeviceType = mKind;
    mTotalOrigionDataSize = 0;
    mControlFilePath.Clear();
}

// ---- CQvtMemDiskMountInfo -------------------------------------------------

CQvtMemDiskMountInfo::CQvtMemDiskMountInfo() : CQvtDeviceMountInfo(MEM_DISK_IMAGE_TYPE) {}

uint64_t CQvtMemDiskMountInfo::GetSectorCount() const
{
    return DiskSectors(TotalOrigionDataSize());
}

CErrorState CQvtMemDiskMountInfo::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CErrorState error = CQvtDeviceMountInfo::DoImport(buffer, bufferLength, used);
    if (error.IsError())
        return error;
    CInfoReader reader(buffer, bufferLength, used);
    if (error = reader.OpenFixed(kRecordSize); error.IsError())
        return error;
    const uint8_t flags = reader.U8(4); // bits 2 to 7 are ignored
    mPageableMemory = (flags & kMemDiskPageable) != 0;
    mFormatWhenMounted = (flags & kMemDiskFormat) != 0;
    mFileSystemChoice = reader.U32(8);
    reader.Close();
    return {};
}

CErrorState CQvtMemDiskMountInfo::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CErrorState error = CQvtDeviceMountInfo::DoExport(buffer, bufferLength, used);
    if (error.IsError())
        return error;
    CInfoWriter writer(buffer, bufferLength, used);
    if (error = writer.Open(kRecordSize); error.IsError())
        return error;
    writer.PutU32(0, kRecordSize);
    writer.PutU8(4, (mPageableMemory ? kMemDiskPageable : 0) | (mFormatWhenMounted ? kMemDiskFormat : 0));
    writer.PutU32(8, mFileSystemChoice);
    writer.Close();
    return {};
}

uint32_t CQvtMemDiskMountInfo::DoGetSizeForExport() const
{
    return CQvtDeviceMountInfo::DoGetSizeForExport() + kRecordSize;
}

// The choice is one the formatter knows, and a disk formatted at mount time
// names a file system.
CErrorState CQvtMemDiskMountInfo::DoValidate() const
{
    if (CErrorState error = CQvtDeviceMountInfo::DoValidate(); error.IsError())
        return error;
    if (mFileSystemChoice > kLastFileSystemChoice ||
        (mFormatWhenMounted && mFileSystemChoice == eQvtFileSystemChoice_None) ||
        !IsWholeSectors(TotalOrigionDataSize()))
        return CErrorState(eQvtError_ImageCorrupt);
    return {};
}

void CQvtMemDiskMountInfo::DoClear()
{
    CQvtDeviceMountInfo::DoClear();
    mPageableMemory = false;
    mFormatWhenMounted = false;
    mFileSystemChoice = eQvtFileSystemChoice_None;
}

// ---- CQvtFileDeviceMountInfo ----------------------------------------------

CQvtFileDeviceMountInfo::CQvtFileDeviceMountInfo(uint32_t deviceType) : CQvtDeviceMountInfo(deviceType)
{
    KeepFirstError(mFileInfoSet);
}

CErrorState CQvtFileDeviceMountInfo::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CErrorState error = CQvtDeviceMountInfo::DoImport(buffer, bufferLength, used);
    if (error.IsError())
        return error;
    CInfoReader reader(buffer, bufferLength, used);
    if (error = reader.OpenFixed(kRecordSize); error.IsError())
        return error;
    mCipherAlgorithm = reader.U32(4);
    mCipherMode = reader.U32(8);
    mCipherBlockSize = reader.U32(12);
    mDataStreamLength = reader.U64(16);
    reader.Close();
    return mFileInfoSet.Import(buffer, bufferLength, used);
}

CErrorState CQvtFileDeviceMountInfo::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CErrorState error = CQvtDeviceMountInfo::DoExport(buffer, bufferLength, used);
    if (error.IsError())
        return error;
    CInfoWriter writer(buffer, bufferLength, used);
    if (error = writer.Open(kRecordSize); error.IsError())
        return error;
    writer.PutU32(0, kRecordSize);
    writer.PutU32(4, mCipherAlgorithm);
    writer.PutU32(8, mCipherMode);
    writer.PutU32(12, mCipherBlockSize);
    writer.PutU64(16, mDataStreamLength);
    writer.Close();
    return mFileInfoSet.Export(buffer, bufferLength, used);
}

uint32_t CQvtFileDeviceMountInfo::DoGetSizeForExport() const
{
    return CQvtDeviceMountInfo::DoGetSizeForExport() + kRecordSize + mFileInfoSet.GetSizeForExport();
}

// Sectors are encrypted in 512-byte units: the sector cipher and the cipher
// stream's buffers are made for no other size.
CErrorState CQvtFileDeviceMountInfo::DoValidate() const
{
    if (CErrorState error = CQvtDeviceMountInfo::DoValidate(); error.IsError())
        return error;
    if (mCipherBlockSize != kCipherBlockSize)
        return CErrorState(eQvtError_ImageCorrupt);
    return mFileInfoSet.Validate();
}

void CQvtFileDeviceMountInfo::DoClear()
{
    CQvtDeviceMountInfo::DoClear();
    mCipherAlgorithm = 0;
    mCipherMode = 0;
    mCipherBlockSize = kCipherBlockSize;
    mDataStreamLength = 0;
    mFileInfoSet.Clear();
}

// ---- CQvtFileDiskMountInfo ------------------------------------------------

CQvtFileDiskMountInfo::CQvtFileDiskMountInfo() : CQvtFileDeviceMountInfo(FILE_DISK_IMAGE_TYPE) {}

uint64_t CQvtFileDiskMountInfo::GetSectorCount() const
{
    return DiskSectors(TotalOrigionDataSize());
}

CErrorState CQvtFileDiskMountInfo::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CErrorState error = CQvtFileDeviceMountInfo::DoImport(buffer, bufferLength, used);
    if (error.IsError())
        return error;
    CInfoReader reader(buffer, bufferLength, used);
    if (error = reader.OpenFixed(kRecordSize); error.IsError())
        return error;
    mReadOnly = (reader.U8(4) & kFileDiskReadOnly) != 0; // bits 1 to 7 are ignored
    reader.Close();
    return {};
}

CErrorState CQvtFileDiskMountInfo::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CErrorState error = CQvtFileDeviceMountInfo::DoExport(buffer, bufferLength, used);
    if (error.IsError())
        return error;
    CInfoWriter writer(buffer, bufferLength, used);
    if (error = writer.Open(kRecordSize); error.IsError())
        return error;
    writer.PutU32(0, kRecordSize);
    writer.PutU8(4, mReadOnly ? kFileDiskReadOnly : 0);
    writer.Close();
    return {};
}

uint32_t CQvtFileDiskMountInfo::DoGetSizeForExport() const
{
    return CQvtFileDeviceMountInfo::DoGetSizeForExport() + kRecordSize;
}

CErrorState CQvtFileDiskMountInfo::DoValidate() const
{
    if (CErrorState error = CQvtFileDeviceMountInfo::DoValidate(); error.IsError())
        return error;
    if (!IsWholeSectors(TotalOrigionDataSize()))
        return CErrorState(eQvtError_ImageCorrupt);
    return {};
}

void CQvtFileDiskMountInfo::DoClear()
{
    CQvtFileDeviceMountInfo::DoClear();
    mReadOnly = false;
}

} // namespace Qvt
