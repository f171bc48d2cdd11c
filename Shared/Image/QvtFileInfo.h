// Data-file records. A file disk or file CD-ROM image keeps its (encrypted,
// possibly compressed) data as one continuous byte stream, the file-set
// stream, cut into consecutive pieces held by the image's data files.
// CQvtFileInfo describes one data file: where its piece starts in the stream,
// how long it is and the file's path. CQvtFileInfoSet is the ordered list of
// them: it maps a stream position to the data file holding it, reads and
// writes across file boundaries, and once a new image has been written trims
// the list to the data actually written. Both are records of the mount info.
//
// Paths stay as stored (code page 936, Windows syntax); CFile::Open maps them.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Common/QvtString.h"
#include "Shared/Image/QvtInfoBase.h"

namespace Qvt {

class CQvtFileInfoSet;

class CQvtFileInfo : public CQvtInfoBase {
public:
    // Serialised entry: u32 size, u64 stream position, u64 stream length,
    // u16 name length (NUL included), the NUL-terminated path; the size is
    // 22 + name length rounded up to 16.
    static constexpr uint32_t kFixedSize = 22;
    static constexpr uint32_t kMinRecordSize = 32; // a one-byte name
    // The name length is a u16 that counts the NUL.
    static constexpr uint32_t kMaxPathLength = 0xFFFE;
    // System error of a read that meets the end of its data file:
    // ERROR_HANDLE_EOF.
    static constexpr uint32_t kEndOfFileSystemError = 38;

    using QvtRelocatable = CQvtFileInfo;

    // Position, length and max size 0, no path, file closed, no owner; out of
    // memory for the path stays in the pair.
    CQvtFileInfo();
    ~CQvtFileInfo() override = default;

    uint64_t StreamPosition() const { return mStreamPosition; }
    uint64_t StreamLength() const { return mStreamLength; }
    uint64_t FileMaxSize() const { return mFileMaxSize; }
    // While an image is created: the largest size the data file may reach.
    void SetFileMaxSize(uint64_t size) { mFileMaxSize = size; }
    const char* Path() const { return mPath.Text(); }
    // -99975 for a path longer than kMaxPathLength, -99998 out of memory.
    CErrorState SetPath(const char* path);
    CQvtFileInfoSet* Owner() const { return mOwner; }
    bool IsOpened() const { return mFile.IsOpened(); }

    // Open, Close, Read and Write reach the data file: the user-mode build
    // buffered (QvtFileInfoAccess.cpp), the driver's build unbuffered in
    // whole sectors of the file's volume.
    CErrorState Open(uint32_t openFlags);
    CErrorState Close();
    // Makes what was written to the open data file durable.
    CErrorState Flush() { return mFile.Flush(); }
    CErrorState GetFileSize(uint64_t* size);
    // Reads `len` bytes of the stream from `streamPosition`, which must lie in
    // this file's piece. A file that ends inside the range gives -99992 with
    // kEndOfFileSystemError, never the bytes that were in the buffer.
    CErrorState Read(uint64_t streamPosition, uint32_t len, void* buffer);
    // Writes `len` bytes of the stream at `streamPosition`. The range must lie
    // below StreamPosition() + max(FileMaxSize(), StreamLength()): an entry
    // being created may grow up to its max size, an imported one (max size 0)
    // takes writes inside its length and never grows.
    CErrorState Write(uint64_t streamPosition, uint32_t len, const void* buffer);

private:
    struct Layout; // the stored record's fields (InfoRecord.h)

    friend class CQvtFileInfoSet;

    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override;
    void DoClear() override;

    uint64_t mStreamPosition = 0;
    uint64_t mStreamLength = 0;
    CFile mFile;
    CString mPath;
    uint64_t mFileMaxSize = 0;
    CQvtFileInfoSet* mOwner = nullptr;
    // Unbuffered access only (the driver builds' data-file access): the
    // sector size of the file's volume, and one sector of bounce buffer for
    // transfers that start or end inside a sector.
    [[maybe_unused]] uint32_t mSectorSize = 512;
    CArray<uint8_t, 1> mBounceBuffer;
};

class CQvtFileInfoSet : public CQvtInfoBase {
public:
    // Serialised set: u32 40, u32 entry count, u64 stream length, 24 bytes
    // of 0; the entries follow.
    static constexpr uint32_t kRecordSize = 40;

    // Empty, with room for three entries; out of memory stays in the pair.
    CQvtFileInfoSet();
    // Closes the data files; close errors are dropped.
    ~CQvtFileInfoSet() override;

    // Entries that belong to the image (exported), and the stream's length.
    uint32_t FileInfoCount() const { return mFileInfoCount; }
    uint64_t TotalFileStreamSize() const { return mTotalFileStreamSize; }
    // Entries laid out at creation (opened, closed and searched), and the
    // sum of their sizes. Equal to the two above except while an image is
    // written.
    uint32_t MaxFileInfoCount() const { return mMaxFileInfoCount; }
    uint64_t MaxTotalFileStreamSize() const { return mMaxTotalFileStreamSize; }

    // Appends an entry for a new data file of `length` bytes at the end of
    // the stream, writable in full from the start; the caller sets its path.
    // -99998 when the list cannot grow.
    CErrorState AddFileInfo(uint64_t length, CQvtFileInfo** fileInfo);
    CQvtFileInfo& GetFileInfo(uint32_t index);
    const CQvtFileInfo& GetFileInfo(uint32_t index) const;

    // Opens every data file that is not open yet; stops at the first error.
    CErrorState OpenFiles(uint32_t openFlags);
    // Closes every open data file, goes on after a failure and returns the
    // last one.
    CErrorState CloseFiles();

    // The entry holding stream byte `streamPosition` and how many of `wanted`
    // bytes from there it holds; -99949 (end of the data stream) when no entry
    // holds it.
    CErrorState FindFileInfo(uint64_t streamPosition, uint32_t wanted, CQvtFileInfo** fileInfo,
                             uint32_t* available);
    // Read and write across data files. The first error ends the transfer;
    // the pieces before it stay transferred.
    CErrorState Read(uint64_t streamPosition, uint32_t len, void* buffer);
    CErrorState Write(uint64_t streamPosition, uint32_t len, const void* buffer);
    // Makes every write so far durable: syncs each open data file, goes on
    // after a failure and returns the first one.
    CErrorState Flush();

    // The file-set stream reports each growth of its length here.
    void SetTotalFileStreamSize(uint64_t size);
    // After a new image has been written: drops the entries that lie behind
    // the stream's end, shortens the last kept one to it and deletes the
    // dropped data files. Stops at the first file that cannot be closed or
    // deleted, leaving the list as it was.
    CErrorState TrimToStreamSize();

private:
    struct Layout; // the stored record's fields (InfoRecord.h)

    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override;
    CErrorState DoValidate() const override;
    void DoClear() override;

    uint32_t mMaxFileInfoCount = 0;
    uint64_t mMaxTotalFileStreamSize = 0;
    uint32_t mFileInfoCount = 0;
    uint64_t mTotalFileStreamSize = 0;
    CArray<CQvtFileInfo, 1> mFileInfos;
};

} // namespace Qvt
