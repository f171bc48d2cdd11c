// The mount info of a file CD-ROM image: the file-device part, then the CD
// record (compression and where the compress index lies in the control
// file), the disc's sessions, the DVD record when the medium is a DVD, and the
// compress index set when the image is compressed. A compressed image's blob
// therefore ends with its index set; the driver's variant (made with
// kIndexInControlFile) reads no index set from a blob and exports none: it
// loads the set from the control file instead, at the offset and size the CD
// record gives.
#pragma once

#include <cstdint>

#include "Shared/Image/QvtCompressIndex.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtInfoStub.h"
#include "Shared/Image/QvtSessionSet.h"

namespace Qvt {

class CQvtFileCdromMountInfo : public CQvtFileDeviceMountInfo {
public:
    // Serialised after the file-device part (48 bytes): u32 48, u32
    // compress algorithm id, u32 compress level, u32 compress block size,
    // u64 uncompressed length, u32 index-set offset, u32 index-set size, a
    // DVD byte (1 when a DVD record follows the sessions), 15 bytes of 0.
    static constexpr uint32_t kRecordSize = 48;
    static constexpr uint32_t kDefaultCompressBlockSize = 102400;
    // Compress blocks are buffered whole: a record's block size lies in
    // 1..kMaxCompressBlockSize.
    static constexpr uint32_t kMaxCompressBlockSize = 16u << 20;
    // The index set lies inside the control file's mount-info header, whose
    // payload holds at most this many bytes.
    static constexpr uint32_t kMaxCompressIndexSetSize = 65488;

    // Where a compressed image's index set travels.
    enum EIndexSetPlace : uint8_t { kIndexInBlob, kIndexInControlFile };

    // No compression, block size 102400, no sessions, no DVD record, no
    // index set.
    explicit CQvtFileCdromMountInfo(EIndexSetPlace indexSetPlace = kIndexInBlob);
    ~CQvtFileCdromMountInfo() override;

    // 0 when the image is not compressed; else the image has an index set.
    uint32_t CompressAlgorithm() const { return mCompressAlgorithm; }
    void SetCompressAlgorithm(uint32_t id) { mCompressAlgorithm = id; }
    uint32_t CompressLevel() const { return mCompressLevel; }
    void SetCompressLevel(uint32_t level) { mCompressLevel = level; }
    uint32_t CompressBlockSize() const { return mCompressBlockSize; }
    // Length of the CD data before compression.
    uint64_t UncompressedLength() const { return mUncompressedLength; }
    void SetUncompressedLength(uint64_t length) { mUncompressedLength = length; }
    // Where the index set's bytes lie in the control file; 0 while there is
    // none. Written by CQvtMountInfo::SetCompressIndexLocation.
    uint32_t CompressIndexSetOffset() const { return mCompressIndexSetOffset; }
    uint32_t CompressIndexSetSize() const { return mCompressIndexSetSize; }

    CQvtSessionSet& SessionSet() { return mSessionSet; }
    const CQvtSessionSet& SessionSet() const { return mSessionSet; }
    // Null unless the medium is a DVD.
    CQvtInfoStub* DVDMountInfo() const { return mDVDMountInfo; }
    // Null unless the image is compressed. With kIndexInControlFile an
    // imported set starts empty until its owner loads it.
    CQvCompressIndexInfoSet* CompressIndexInfoSet() const { return mCompressIndexInfoSet; }

    // Makes the DVD record (once); -99998 out of memory.
    CErrorState CreateDVDMountInfo(CQvtInfoStub** record);
    // Makes an empty index set for blocks of CompressBlockSize() (once);
    // -99998 out of memory.
    CErrorState CreateCompressIndexInfoSet(CQvCompressIndexInfoSet** set);

    // The disc's sectors: the last session's end sector.
    uint64_t GetSectorCount() const override;

    // Whether a CD record may carry `blockSize`.
    static constexpr bool IsValidCompressBlockSize(uint32_t blockSize)
    {
        return blockSize != 0 && blockSize <= kMaxCompressBlockSize;
    }

protected:
    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override;
    CErrorState DoValidate() const override;
    void DoClear() override;

private:
    friend class CQvtMountInfo;
    struct Layout; // the stored record's fields (InfoRecord.h)

    // The rules of the CD record's own fields.
    CErrorState ValidateCdRecord() const;

    const EIndexSetPlace mIndexSetPlace;
    uint32_t mCompressAlgorithm = 0;
    uint32_t mCompressLevel = 0;
    uint32_t mCompressBlockSize = kDefaultCompressBlockSize;
    uint64_t mUncompressedLength = 0;
    uint32_t mCompressIndexSetOffset = 0;
    uint32_t mCompressIndexSetSize = 0;
    CQvtSessionSet mSessionSet;
    CQvtInfoStub* mDVDMountInfo = nullptr;
    CQvCompressIndexInfoSet* mCompressIndexInfoSet = nullptr;
};

} // namespace Qvt
