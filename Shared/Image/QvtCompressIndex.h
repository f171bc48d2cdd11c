// The block index of a compressed CD image. The CD data are compressed in
// blocks of a fixed uncompressed size; the compressed blocks lie one behind
// the other in the stream below the compression. An index covers one run of
// blocks: where the run starts in both streams and, per block, the offset of
// its compressed bytes from the run's compressed start, in 32 bits. A set of
// indexes covers the whole stream, run after run; the compress stream appends
// a block as it writes one and looks blocks up as it reads.
//
// Indexes are held by value in a growable array: AddIndexInfo may move them,
// so a pointer to an index stays good only until the next one is added.
#pragma once

#include <cstdint>

#include "Base/QvtArray.h"
#include "Shared/Image/QvtInfoBase.h"

namespace Qvt {

// An index takes a further block only while its compressed length is below
// this limit; the next block then starts a new index.
constexpr uint32_t COMPRESS_INDEX_OFFSET_LIMIT = 0xFFFEFFFF;

class CQvCompressIndexInfoSet;

class CQvCompressIndexInfo : public CQvtInfoBase {
public:
    // Serialised: u32 size, u64 origin start, u64 origin end, u32 block
    // count, u64 compressed start, u32 compressed length, 12 bytes of 0, then
    // a u32 offset per block; 48 + 4 per block, rounded up to 16.
    static constexpr uint32_t kFixedSize = 48;

    using QvtRelocatable = CQvCompressIndexInfo;

    CQvCompressIndexInfo() = default;
    ~CQvCompressIndexInfo() override = default;

    // Uncompressed size of a block; the set's.
    uint32_t CompressBlockSize() const { return mCompressBlockSize; }
    // The run's uncompressed range: [start, end).
    uint64_t OrigionStartStreamPosition() const { return mOrigionStartStreamPosition; }
    uint64_t OrigionEndStreamPosition() const { return mOrigionEndStreamPosition; }
    uint32_t CompressIndexCount() const { return mCompressIndexCount; }
    // The run's compressed range: its start and length.
    uint64_t CompressStartStreamPosition() const { return mCompressStartStreamPosition; }
    uint32_t CompressStreamLength() const { return mCompressStreamLength; }
    // Where block `block`'s compressed bytes start, from the compressed start.
    uint32_t CompressStreamPositionOffset(uint32_t block) const;
    CQvCompressIndexInfoSet* IndexInfoSet() const { return mOwner; }

    // Whether the run takes a further block of `compressedLength` bytes: its
    // length is below COMPRESS_INDEX_OFFSET_LIMIT and stays within 32 bits.
    bool TakesBlock(uint32_t compressedLength) const;
    // Records the block that starts at `origionPosition`, the run's end, and
    // whose compressed bytes follow the run's. The run must take it (see
    // TakesBlock) and the length is not 0. -99998 when the offsets cannot
    // grow.
    CErrorState AppendBlock(uint64_t origionPosition, uint32_t compressedLength);
    // The block holding uncompressed position `position`: where its
    // compressed bytes lie and how many they are, and where the block starts
    // uncompressed. -99975 when the run does not hold the position.
    CErrorState FindBlock(uint64_t position, uint64_t* compressPosition, uint64_t* blockOrigin,
                          uint32_t* compressedLength) const;

private:
    struct Layout; // the stored record's fields (InfoRecord.h)

    friend class CQvCompressIndexInfoSet;

    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override;
    CErrorState DoValidate() const override;
    void DoClear() override;

    uint32_t mCompressBlockSize = 0;
    uint64_t mOrigionStartStreamPosition = 0;
    uint64_t mOrigionEndStreamPosition = 0;
    uint32_t mCompressIndexCount = 0;
    uint64_t mCompressStartStreamPosition = 0;
    uint32_t mCompressStreamLength = 0;
    CArray<uint32_t, 1> mCompressStreamPositionOffsets;
    CQvCompressIndexInfoSet* mOwner = nullptr;
};

class CQvCompressIndexInfoSet : public CQvtInfoBase {
public:
    // Serialised: u32 32, u32 index count, 24 bytes of 0; the indexes follow.
    static constexpr uint32_t kRecordSize = 32;

    // An empty set for blocks of `compressBlockSize` bytes (above 0).
    explicit CQvCompressIndexInfoSet(uint32_t compressBlockSize);
    ~CQvCompressIndexInfoSet() override = default;

    uint32_t CompressBlockSize() const { return mCompressBlockSize; }
    uint32_t CompressIndexInfoCount() const { return mCompressIndexInfoCount; }
    // Asserts index < CompressIndexInfoCount().
    const CQvCompressIndexInfo& GetIndexInfo(uint32_t index) const;

    // Appends an empty index whose runs start at `origionPosition` and,
    // compressed, behind the last index's. -99998 when the list cannot grow.
    CErrorState AddIndexInfo(uint64_t origionPosition, CQvCompressIndexInfo** indexInfo);
    // Records one more block in the last index, or in a new one when there
    // is none or the last one no longer takes it: its length reached
    // COMPRESS_INDEX_OFFSET_LIMIT, or the block would carry it past 32 bits.
    CErrorState AppendBlock(uint64_t origionPosition, uint32_t compressedLength);
    // As the index's FindBlock, in the first index that holds the position;
    // -99949 (end of the data stream) when none does.
    CErrorState FindBlock(uint64_t position, uint64_t* compressPosition, uint64_t* blockOrigin,
                          uint32_t* compressedLength) const;

private:
    struct Layout; // the stored record's fields (InfoRecord.h)

    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override;
    CErrorState DoValidate() const override;
    void DoClear() override;

    uint32_t mCompressIndexInfoCount = 0;
    const uint32_t mCompressBlockSize;
    CArray<CQvCompressIndexInfo, 0> mIndexInfos;
};

} // namespace Qvt
