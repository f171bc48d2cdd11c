// The mount info of an image: everything the driver needs to present it as a
// unit. Every kind starts with the device record (kind, medium size, control
// file); a memory disk adds its memory and format options; a file disk and a
// file CD-ROM image share the file-device part (cipher, data-stream length,
// data files), after which the file disk adds its read-only flag and the CD
// image its own records (QvtFileCdromMountInfo.h). Its export is the
// MountInfoBlob: the payload of the control file's mount-info header, the
// mount command's buffer and the driver's saved image record.
#pragma once

#include <cstdint>

#include "Shared/Common/QvtFile.h"
#include "Shared/Common/QvtString.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvtFileInfo.h"
#include "Shared/Image/QvtInfoBase.h"

namespace Qvt {

class CQvtDeviceMountInfo : public CQvtInfoBase {
public:
    // Serialised (296 bytes): u32 296, u32 version 0x10000, u32 device type,
    // u64 data size, the control-file path in 260 bytes (NUL-terminated),
    // 16 bytes of 0.
    static constexpr uint32_t kRecordSize = 296;
    static constexpr uint32_t kVersion = 0x10000;
    static constexpr uint32_t kPathFieldSize = 260;
    static constexpr uint32_t kMaxControlFilePathLength = kPathFieldSize - 1;

    // A device record of no kind (device type 0). The holder reads a blob's
    // device record into one to learn the kind; it is no mount info by
    // itself. The construction error of the path or the file stays in the
    // pair.
    CQvtDeviceMountInfo();
    ~CQvtDeviceMountInfo() override = default;

    uint32_t DeviceType() const { return mDeviceType; }
    bool IsMemDiskImageType() const { return mDeviceType == MEM_DISK_IMAGE_TYPE; }
    bool IsFileDiskImageType() const { return mDeviceType == FILE_DISK_IMAGE_TYPE; }
    bool IsFileCdromImageType() const { return mDeviceType == FILE_CDROM_IMAGE_TYPE; }

    // Bytes of the medium that the unit presents; a multiple of
    // DISK_SECTOR_SIZE for the disk kinds.
    uint64_t TotalOrigionDataSize() const { return mTotalOrigionDataSize; }
    void SetTotalOrigionDataSize(uint64_t size) { mTotalOrigionDataSize = size; }

    // The control file's path as stored: code page 936, Windows syntax.
    const char* ControlFilePath() const { return mControlFilePath.Text(); }
    // -99998 when the text cannot be stored.
    CErrorState SetControlFilePath(const char* path);
    // Whether the path fits the record whole. Export cuts a longer one to
    // kMaxControlFilePathLength bytes, never inside a double-byte character;
    // the mount road asks this first and refuses such a path rather than
    // send a cut one.
    bool ControlFilePathFits() const { return mControlFilePath.Length() <= kMaxControlFilePathLength; }

    // The control file, opened by the image-stream builder; the CD creators
    // write the control file through it.
    CFile& FileObject() { return mFileObject; }

    // The medium's sectors; 0 for a record of no kind.
    virtual uint64_t GetSectorCount() const { return 0; }

protected:
    // A record of the kind `deviceType`, which its import then requires.
    explicit CQvtDeviceMountInfo(uint32_t deviceType);

    // The device record. A subclass runs its parent's part of each operation
    // first and then its own.
    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override { return kRecordSize; }
    CErrorState DoValidate() const override;
    void DoClear() override;

private:
    struct Layout; // the stored record's fields (InfoRecord.h)

    const uint32_t mKind; // the class's own device type; 0 for no kind
    uint32_t mDeviceType;
    CString mControlFilePath;
    CFile mFileObject;
    uint64_t mTotalOrigionDataSize = 0;
};

class CQvtMemDiskMountInfo : public CQvtDeviceMountInfo {
public:
    // Serialised after the device record (32 bytes): u32 32, a flag byte
    // (bit 0 pageable memory, bit 1 format when mounted), 3 bytes of 0, u32
    // file-system choice, 20 bytes of 0.
    static constexpr uint32_t kRecordSize = 32;

    // Non-paged memory, no format, no file system.
    CQvtMemDiskMountInfo();
    ~CQvtMemDiskMountInfo() override = default;

    // The driver takes the disk's memory from paged pool when set.
    bool PageableMemory() const { return mPageableMemory; }
    void SetPageableMemory(bool on) { mPageableMemory = on; }
    // The driver formats the disk with FileSystemChoice() when it mounts it.
    bool FormatWhenMounted() const { return mFormatWhenMounted; }
    void SetFormatWhenMounted(bool on) { mFormatWhenMounted = on; }
    // An EQvtFileSystemChoice; not none when FormatWhenMounted().
    uint32_t FileSystemChoice() const { return mFileSystemChoice; }
    void SetFileSystemChoice(uint32_t choice) { mFileSystemChoice = choice; }

    uint64_t GetSectorCount() const override;

protected:
    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override;
    CErrorState DoValidate() const override;
    void DoClear() override;

private:
    struct Layout; // the stored record's fields (InfoRecord.h)

    bool mPageableMemory = false;
    bool mFormatWhenMounted = false;
    uint32_t mFileSystemChoice = eQvtFileSystemChoice_None;
};

// The part that file disks and file CD-ROM images share: the cipher, the
// length of the data stream the cipher layer keeps, and the data files.
class CQvtFileDeviceMountInfo : public CQvtDeviceMountInfo {
public:
    // Serialised after the device record (32 bytes): u32 32, u32 cipher
    // algorithm id, u32 cipher mode id, u32 cipher block size, u64
    // data-stream length, 8 bytes of 0; the data-file set follows.
    static constexpr uint32_t kRecordSize = 32;
    // Sectors are encrypted in units of this size; a record must say so.
    static constexpr uint32_t kCipherBlockSize = 512;

    ~CQvtFileDeviceMountInfo() override = default;

    // 0 when the image has no cipher.
    uint32_t CipherAlgorithm() const { return mCipherAlgorithm; }
    void SetCipherAlgorithm(uint32_t id) { mCipherAlgorithm = id; }
    uint32_t CipherMode() const { return mCipherMode; }
    void SetCipherMode(uint32_t id) { mCipherMode = id; }
    uint32_t CipherBlockSize() const { return mCipherBlockSize; }
    // Length of the byte stream below the cipher layer.
    uint64_t DataStreamLength() const { return mDataStreamLength; }
    void SetDataStreamLength(uint64_t length) { mDataStreamLength = length; }

    CQvtFileInfoSet& FileInfoSet() { return mFileInfoSet; }
    const CQvtFileInfoSet& FileInfoSet() const { return mFileInfoSet; }

protected:
    // No cipher, block size 512, length 0, no data files.
    explicit CQvtFileDeviceMountInfo(uint32_t deviceType);

    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override;
    CErrorState DoValidate() const override;
    void DoClear() override;

private:
    struct Layout; // the stored record's fields (InfoRecord.h)

    uint32_t mCipherAlgorithm = 0;
    uint32_t mCipherMode = 0;
    uint32_t mCipherBlockSize = kCipherBlockSize;
    uint64_t mDataStreamLength = 0;
    CQvtFileInfoSet mFileInfoSet;
};

class CQvtFileDiskMountInfo : public CQvtFileDeviceMountInfo {
public:
    // Serialised after the file-device part (32 bytes): u32 32, a flag byte
    // (bit 0 read-only), 27 bytes of 0.
    static constexpr uint32_t kRecordSize = 32;

    CQvtFileDiskMountInfo();
    ~CQvtFileDiskMountInfo() override = default;

    // The image files are opened read-only and the unit reports itself so.
    bool ReadOnly() const { return mReadOnly; }
    void SetReadOnly(bool on) { mReadOnly = on; }

    uint64_t GetSectorCount() const override;

protected:
    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override;
    CErrorState DoValidate() const override;
    void DoClear() override;

private:
    struct Layout; // the stored record's fields (InfoRecord.h)

    bool mReadOnly = false;
};

} // namespace Qvt
