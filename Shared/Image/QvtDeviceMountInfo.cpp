/*
 * Serialises a device's mount info as records laid one behind the other: a base record every kind
 * shares, with the version, device type, original data size and control-file path, then the
 * records of the derived kinds. A memory disk adds a flags and file-system record; a file-backed
 * device adds a cipher record and its data-file set, and a file disk adds a read-only flag record
 * on top of that. Each derived method runs its base's import, export, size, validation or clear
 * first and then its own, so the records lie in the buffer from base to derived and `used`
 * advances across them. mKind ties a class to one device type.
 */
#include "Shared/Image/QvtDeviceMountInfo.h"

#include <string_view>

#include "Base/Cp936Bytes.h"
#include "Base/QvtAssert.h"
#include "Shared/Image/InfoRecord.h"

namespace Qvt {

namespace {
// The disk kinds present whole sectors.
bool IsWholeSectors(uint64_t size)
{
    // A size with a remainder of DISK_SECTOR_SIZE makes the disk kinds' validation refuse the
    // record as corrupt.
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

// mKind is the device type the class stands for; the default constructor passes 0, which lets the
// holder accept any image type.
CQvtDeviceMountInfo::CQvtDeviceMountInfo(uint32_t deviceType) : mKind(deviceType), mDeviceType(deviceType)
{
    KeepFirstError(mControlFilePath);
    KeepFirstError(mFileObject);
}

CErrorState CQvtDeviceMountInfo::SetControlFilePath(const char* path)
{
    QVT_ASSERT(path);
    // Returns the text holder's error when it cannot take the path.
    return mControlFilePath.SetText(path);
}

// u32 record size, u32 version, u32 device type, u64 the original data's
// size, then the control file's path, NUL-terminated, in 260 bytes.
struct CQvtDeviceMountInfo::Layout {
    static constexpr SInfoField<CQvtDeviceMountInfo> kFields[] = {
        Field<&CQvtDeviceMountInfo::mDeviceType>(8),
        Field<&CQvtDeviceMountInfo::mTotalOrigionDataSize>(12),
    };
    static constexpr uint32_t kVersionAt = 4;
    static constexpr uint32_t kPathAt = 20;
    static_assert(FieldsEnd(kFields) <= kPathAt && kPathAt + kPathFieldSize <= kRecordSize);
};

CErrorState CQvtDeviceMountInfo::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CInfoReader reader(buffer, bufferLength, used);
    // The base record has the fixed size kRecordSize whatever the path's length.
    CErrorState error = reader.OpenFixed(kRecordSize);
    if (error.IsError())
        return error;
    // A record of another version is refused before the path or any field is read.
    if (reader.U32(Layout::kVersionAt) != kVersion)
        return CErrorState(eQvtError_ImageVersion);
    // The path is read before the fixed fields, so a failure here leaves those fields as they
    // were.
    if (error = reader.Text(Layout::kPathAt, kPathFieldSize, false, mControlFilePath); error.IsError())
        return error;
    ReadFields(reader, Layout::kFields, *this);
    reader.Close();
    return {};
}

CErrorState CQvtDeviceMountInfo::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    // The path is taken with its stored length rather than read up to a NUL.
    const std::string_view path(mControlFilePath.Text(), mControlFilePath.Length());
    // Only the prefix that Text::Cp936PrefixLength allows within kMaxControlFilePathLength bytes
    // is written, so a longer path is stored shortened.
    const size_t kept = Text::Cp936PrefixLength(path, kMaxControlFilePathLength);
    return ExportSizedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used,
                             [&](CInfoWriter& writer) {
                                 writer.PutU32(Layout::kVersionAt, kVersion);
                                 // The NUL is in the zeros.
                                 writer.PutBytes(Layout::kPathAt, path.data(), static_cast<uint32_t>(kept));
                             });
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
    ClearFields(Layout::kFields, *this);
    // After the fields are reset the device type returns to the class's kind, so a cleared typed
    // holder still carries its type and a general one carries 0.
    mDeviceType = mKind;
    mControlFilePath.Clear();
}

// ---- CQvtMemDiskMountInfo -------------------------------------------------

CQvtMemDiskMountInfo::CQvtMemDiskMountInfo() : CQvtDeviceMountInfo(MEM_DISK_IMAGE_TYPE) {}

uint64_t CQvtMemDiskMountInfo::GetSectorCount() const
{
    return DiskSectors(TotalOrigionDataSize());
}

// u32 record size, flags (pageable, formatted at mount time; bits 2 to 7
// ignored), 3 bytes of 0, u32 file-system choice, 20 bytes of 0.
struct CQvtMemDiskMountInfo::Layout {
    static constexpr SInfoField<CQvtMemDiskMountInfo> kFields[] = {
        Flag<&CQvtMemDiskMountInfo::mPageableMemory>(4, 0x01),
        Flag<&CQvtMemDiskMountInfo::mFormatWhenMounted>(4, 0x02),
        Field<&CQvtMemDiskMountInfo::mFileSystemChoice>(8, eQvtFileSystemChoice_None),
    };
    static_assert(FieldsEnd(kFields) <= kRecordSize);
};

CErrorState CQvtMemDiskMountInfo::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    // The base record comes first in the buffer, and this record is read only when the base one
    // was.
    CErrorState error = CQvtDeviceMountInfo::DoImport(buffer, bufferLength, used);
    if (error.IsError())
        return error;
    return ImportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used);
}

CErrorState CQvtMemDiskMountInfo::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CErrorState error = CQvtDeviceMountInfo::DoExport(buffer, bufferLength, used);
    // Export mirrors import: the base record, then this one.
    if (error.IsError())
        return error;
    return ExportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used);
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
    // Besides the file-system rules, the size must be whole sectors, since GetSectorCount asserts
    // it.
    if (mFileSystemChoice > kLastFileSystemChoice ||
        (mFormatWhenMounted && mFileSystemChoice == eQvtFileSystemChoice_None) ||
        !IsWholeSectors(TotalOrigionDataSize()))
        return CErrorState(eQvtError_ImageCorrupt);
    return {};
}

void CQvtMemDiskMountInfo::DoClear()
{
    CQvtDeviceMountInfo::DoClear();
    ClearFields(Layout::kFields, *this);
}

// ---- CQvtFileDeviceMountInfo ----------------------------------------------

CQvtFileDeviceMountInfo::CQvtFileDeviceMountInfo(uint32_t deviceType) : CQvtDeviceMountInfo(deviceType)
{
    KeepFirstError(mFileInfoSet);
}

// u32 record size, u32 cipher, u32 mode, u32 cipher block size, u64 data
// stream length, 8 bytes of 0; then the data-file set.
struct CQvtFileDeviceMountInfo::Layout {
    static constexpr SInfoField<CQvtFileDeviceMountInfo> kFields[] = {
        Field<&CQvtFileDeviceMountInfo::mCipherAlgorithm>(4),
        Field<&CQvtFileDeviceMountInfo::mCipherMode>(8),
        Field<&CQvtFileDeviceMountInfo::mCipherBlockSize>(12, kCipherBlockSize),
        Field<&CQvtFileDeviceMountInfo::mDataStreamLength>(16),
    };
    static_assert(FieldsEnd(kFields) <= kRecordSize);
};

CErrorState CQvtFileDeviceMountInfo::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CErrorState error = CQvtDeviceMountInfo::DoImport(buffer, bufferLength, used);
    // The three parts are read in order and the first failure stops the rest: the base record, the
    // cipher record, then the data-file set, whose records follow in the buffer.
    if (error.IsntError())
        error = ImportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used);
    if (error.IsntError())
        error = mFileInfoSet.Import(buffer, bufferLength, used);
    return error;
}

CErrorState CQvtFileDeviceMountInfo::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    // Written in the order import reads them, each part advancing `used`.
    CErrorState error = CQvtDeviceMountInfo::DoExport(buffer, bufferLength, used);
    if (error.IsntError())
        error = ExportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used);
    if (error.IsntError())
        error = mFileInfoSet.Export(buffer, bufferLength, used);
    return error;
}

uint32_t CQvtFileDeviceMountInfo::DoGetSizeForExport() const
{
    // The size is the sum of the three parts, matching what DoExport writes.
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
    // The data-file set's own checks run only after the base record and the block size pass.
    return mFileInfoSet.Validate();
}

void CQvtFileDeviceMountInfo::DoClear()
{
    CQvtDeviceMountInfo::DoClear();
    ClearFields(Layout::kFields, *this);
    mFileInfoSet.Clear();
}

// ---- CQvtFileDiskMountInfo ------------------------------------------------

CQvtFileDiskMountInfo::CQvtFileDiskMountInfo() : CQvtFileDeviceMountInfo(FILE_DISK_IMAGE_TYPE) {}

uint64_t CQvtFileDiskMountInfo::GetSectorCount() const
{
    // Asserts whole sectors, which DoValidate checks for this kind.
    return DiskSectors(TotalOrigionDataSize());
}

// u32 record size, flags (read-only; bits 1 to 7 ignored), 27 bytes of 0.
struct CQvtFileDiskMountInfo::Layout {
    static constexpr SInfoField<CQvtFileDiskMountInfo> kFields[] = {
        Flag<&CQvtFileDiskMountInfo::mReadOnly>(4, 0x01),
    };
    static_assert(FieldsEnd(kFields) <= kRecordSize);
};

CErrorState CQvtFileDiskMountInfo::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    // The read-only flag record comes last, behind the data-file set.
    CErrorState error = CQvtFileDeviceMountInfo::DoImport(buffer, bufferLength, used);
    if (error.IsError())
        return error;
    return ImportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used);
}

CErrorState CQvtFileDiskMountInfo::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CErrorState error = CQvtFileDeviceMountInfo::DoExport(buffer, bufferLength, used);
    if (error.IsError())
        return error;
    return ExportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used);
}

uint32_t CQvtFileDiskMountInfo::DoGetSizeForExport() const
{
    return CQvtFileDeviceMountInfo::DoGetSizeForExport() + kRecordSize;
}

CErrorState CQvtFileDiskMountInfo::DoValidate() const
{
    if (CErrorState error = CQvtFileDeviceMountInfo::DoValidate(); error.IsError())
        return error;
    // A file disk's size must be whole sectors so that GetSectorCount's assertion holds.
    if (!IsWholeSectors(TotalOrigionDataSize()))
        return CErrorState(eQvtError_ImageCorrupt);
    return {};
}

void CQvtFileDiskMountInfo::DoClear()
{
    CQvtFileDeviceMountInfo::DoClear();
    ClearFields(Layout::kFields, *this);
}

} // namespace Qvt
