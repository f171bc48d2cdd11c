/*
 * Keeps the block index of a compressed stream in two types: a CQvCompressIndexInfo covers one run
 * of equal-size uncompressed blocks and holds each block's 32-bit offset into the run's compressed
 * bytes, and a CQvCompressIndexInfoSet holds the runs in order, with AddIndexInfo starting each
 * new run compressed where the last one ends. Writers call the set's AppendBlock once per
 * compressed block, which opens a new run when the last one cannot take it. Readers call
 * FindBlock, which maps an uncompressed position to its block's compressed range. The set
 * serialises as a 32-byte head followed by each run's record, and on import it gives each run the
 * owner and block size that the record does not carry.
 */
#include "Shared/Image/QvtCompressIndex.h"

#include "Base/QvtAssert.h"
#include "Shared/Image/InfoRecord.h"
#include "Shared/Image/RecordList.h"

namespace Qvt {

namespace {

constexpr uint32_t kInitialIndexCapacity = 3;
// Offsets are taken 128 at a time at first, then by the array's rule.
constexpr uint32_t kInitialOffsetCapacity = 128;

constexpr uint64_t IndexRecordSize(uint64_t blockCount)
{
    // Five blocks give 48 + 20 = 68 bytes, rounded up to 80.
    return RoundRecordSize(CQvCompressIndexInfo::kFixedSize + 4 * blockCount);
}

} // namespace

// ---- CQvCompressIndexInfo -------------------------------------------------

uint32_t CQvCompressIndexInfo::CompressStreamPositionOffset(uint32_t block) const
{
    QVT_ASSERT(block < mCompressIndexCount);
    return mCompressStreamPositionOffsets[block];
}

bool CQvCompressIndexInfo::TakesBlock(uint32_t compressedLength) const
{
    // With a length of 0xFFFE0000, below the limit, a block of 0x20000 bytes is refused because
    // only 0xFFFFFFFF - 0xFFFE0000 = 0x1FFFF bytes remain, so the set opens a new run for it.
    return mCompressStreamLength < COMPRESS_INDEX_OFFSET_LIMIT &&
           compressedLength <= UINT32_MAX - mCompressStreamLength;
}

CErrorState CQvCompressIndexInfo::AppendBlock(uint64_t origionPosition, uint32_t compressedLength)
{
    QVT_ASSERT(CompressStreamLength() < COMPRESS_INDEX_OFFSET_LIMIT);
    QVT_ASSERT(origionPosition == OrigionEndStreamPosition());
    QVT_ASSERT(origionPosition % CompressBlockSize() == 0);
    // Offsets strictly increase and stay within 32 bits.
    QVT_ASSERT(0 < compressedLength && TakesBlock(compressedLength));

    // The offset array grows before any field changes, so on failure the run is left exactly as it
    // was.
    CErrorState error = ReserveRecords(mCompressStreamPositionOffsets, mCompressIndexCount + 1u,
                                       kInitialOffsetCapacity);
    if (error.IsError())
        return error;
    // A block's offset is the run's compressed length before it, so the first block gets 0.
    mCompressStreamPositionOffsets[mCompressIndexCount] = mCompressStreamLength;
    mCompressIndexCount += 1;
    // The end advances by a whole block size, so the next appended block must start exactly there.
    mOrigionEndStreamPosition = origionPosition + mCompressBlockSize;
    mCompressStreamLength += compressedLength;
    return {};
}

CErrorState CQvCompressIndexInfo::FindBlock(uint64_t position, uint64_t* compressPosition,
                                            uint64_t* blockOrigin, uint32_t* compressedLength) const
{
    QVT_ASSERT(compressPosition && blockOrigin && compressedLength);
    if (position < mOrigionStartStreamPosition || position >= mOrigionEndStreamPosition)
        return CErrorState(eQvtError_InvalidArgument);
    QVT_ASSERT(CompressBlockSize() > 0);
    // With start 0 and blocks of 0x8000, position 0x18010 falls in block 3, whose uncompressed
    // origin is 0x18000.
    const uint64_t block = (position - mOrigionStartStreamPosition) / mCompressBlockSize;
    QVT_ASSERT(block < mCompressIndexCount);
    const uint32_t index = static_cast<uint32_t>(block);
    const uint32_t offset = mCompressStreamPositionOffsets[index];

    *blockOrigin = mOrigionStartStreamPosition + block * mCompressBlockSize;
    *compressPosition = mCompressStartStreamPosition + offset;
    // A block's compressed length is the gap to the next offset, or, for the last block, to the
    // run's compressed length: offsets 0, 100 and 250 with a length of 400 give 100, 150 and 150.
    if (index + 1 < CompressIndexCount()) {
        QVT_ASSERT(mCompressStreamPositionOffsets[index + 1] > mCompressStreamPositionOffsets[index]);
        *compressedLength = mCompressStreamPositionOffsets[index + 1] - offset;
    } else {
        QVT_ASSERT(index + 1 == CompressIndexCount());
        QVT_ASSERT(CompressStreamLength() > mCompressStreamPositionOffsets[index]);
        *compressedLength = mCompressStreamLength - offset;
    }
    return {};
}

// u32 record size, u64 first and end original positions, u32 block count,
// u64 compressed start, u32 compressed length, then a u32 offset per block
// from byte 48 on.
struct CQvCompressIndexInfo::Layout {
    static constexpr SInfoField<CQvCompressIndexInfo> kFields[] = {
        Field<&CQvCompressIndexInfo::mOrigionStartStreamPosition>(4),
        Field<&CQvCompressIndexInfo::mOrigionEndStreamPosition>(12),
        Count<&CQvCompressIndexInfo::mCompressIndexCount>(20),
        Field<&CQvCompressIndexInfo::mCompressStartStreamPosition>(24),
        Field<&CQvCompressIndexInfo::mCompressStreamLength>(32),
    };
    static_assert(FieldsEnd(kFields) <= kFixedSize);
};

CErrorState CQvCompressIndexInfo::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CInfoReader reader(buffer, bufferLength, used);
    CErrorState error = reader.Open(kFixedSize);
    if (error.IsError())
        return error;
    const auto count = static_cast<uint32_t>(ReadCount(reader, Layout::kFields));
    // 48 + 4 * count in 64 bits: a count of 0x40000000 must not wrap to 48.
    // Once the record lies in the buffer the count is bounded by it.
    if (error = reader.ExpectSize(IndexRecordSize(count)); error.IsError())
        return error;
    // Room for the offsets is made before any field is read, so a failed allocation leaves the
    // fields untouched.
    if (error = ReserveRecords(mCompressStreamPositionOffsets, count, 0); error.IsError())
        return error;
    ReadFields(reader, Layout::kFields, *this);
    mCompressIndexCount = count;
    // Offsets are read from byte 48 on, one per block, inside the record size just checked.
    for (uint32_t i = 0; i < count; ++i)
        mCompressStreamPositionOffsets[i] = reader.U32(kFixedSize + 4 * i);
    reader.Close();
    return {};
}

CErrorState CQvCompressIndexInfo::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    return ExportSizedRecord(DoGetSizeForExport(), Layout::kFields, *this, buffer, bufferLength, used,
                             [this](CInfoWriter& writer) {
                                 for (uint32_t i = 0; i < mCompressIndexCount; ++i)
                                     writer.PutU32(kFixedSize + 4 * i, mCompressStreamPositionOffsets[i]);
                             });
}

uint32_t CQvCompressIndexInfo::DoGetSizeForExport() const
{
    return static_cast<uint32_t>(IndexRecordSize(mCompressIndexCount));
}

// The run is not empty and has one block per started block size. Its
// offsets strictly increase and the last lies inside the compressed length,
// so every block has compressed bytes, and the compressed range does not
// wrap: FindBlock relies on all of it.
CErrorState CQvCompressIndexInfo::DoValidate() const
{
    // The block size is not stored in the record; it comes from the owning set, which assigns it
    // in AddIndexInfo and on import.
    QVT_ASSERT(0 < mCompressBlockSize);
    if (mOrigionEndStreamPosition <= mOrigionStartStreamPosition)
        return CErrorState(eQvtError_ImageCorrupt);
    const uint64_t span = mOrigionEndStreamPosition - mOrigionStartStreamPosition;
    // Blocks are counted rounding up: a span of 0x18001 with blocks of 0x8000 needs 3 + 1 = 4
    // entries.
    const uint64_t blocks = span / mCompressBlockSize + (span % mCompressBlockSize != 0);
    if (mCompressIndexCount != blocks)
        return CErrorState(eQvtError_ImageCorrupt);

    // The compressed start plus the length must fit in 64 bits, so start + offset in FindBlock
    // never wraps.
    if (mCompressStartStreamPosition > UINT64_MAX - mCompressStreamLength)
        return CErrorState(eQvtError_ImageCorrupt);
    for (uint32_t i = 1; i < mCompressIndexCount; ++i) {
        if (mCompressStreamPositionOffsets[i] <= mCompressStreamPositionOffsets[i - 1])
            return CErrorState(eQvtError_ImageCorrupt);
    }
    // The span check above makes the count at least 1, so the last offset read here exists.
    if (mCompressStreamPositionOffsets[mCompressIndexCount - 1] >= mCompressStreamLength)
        return CErrorState(eQvtError_ImageCorrupt);
    return {};
}

void CQvCompressIndexInfo::DoClear()
{
    ClearFields(Layout::kFields, *this);
    mCompressStreamPositionOffsets.Release();
}

// ---- CQvCompressIndexInfoSet ----------------------------------------------

CQvCompressIndexInfoSet::CQvCompressIndexInfoSet(uint32_t compressBlockSize)
    : mCompressBlockSize(compressBlockSize)
{
    QVT_ASSERT(0 < compressBlockSize);
}

const CQvCompressIndexInfo& CQvCompressIndexInfoSet::GetIndexInfo(uint32_t index) const
{
    QVT_ASSERT(index < CompressIndexInfoCount());
    return mIndexInfos[index];
}

CErrorState CQvCompressIndexInfoSet::AddIndexInfo(uint64_t origionPosition,
                                                  CQvCompressIndexInfo** indexInfo)
{
    QVT_ASSERT(indexInfo);
    *indexInfo = nullptr;
    // The first run starts at compressed position 0, each later one right behind the previous
    // run's compressed bytes.
    uint64_t compressStart = 0;
    if (mCompressIndexInfoCount != 0) {
        const CQvCompressIndexInfo& last = mIndexInfos[mCompressIndexInfoCount - 1];
        compressStart = last.CompressStartStreamPosition() + last.CompressStreamLength();
    }
    // The start is computed from `last` before this call because growing the array can move the
    // runs and leave that reference dangling.
    CErrorState error = ReserveRecords(mIndexInfos, mCompressIndexInfoCount + 1u, kInitialIndexCapacity);
    if (error.IsError())
        return error;
    CQvCompressIndexInfo& added = mIndexInfos[mCompressIndexInfoCount];
    mCompressIndexInfoCount += 1;
    // Owner and block size are not part of the stored record, so they are set here just as on
    // import.
    added.mOwner = this;
    added.mCompressBlockSize = mCompressBlockSize;
    added.mOrigionStartStreamPosition = origionPosition;
    // End equals start, so the run is empty and its first AppendBlock must come at
    // origionPosition.
    added.mOrigionEndStreamPosition = origionPosition;
    added.mCompressStartStreamPosition = compressStart;
    *indexInfo = &added;
    return {};
}

CErrorState CQvCompressIndexInfoSet::AppendBlock(uint64_t origionPosition, uint32_t compressedLength)
{
    CQvCompressIndexInfo* indexInfo = nullptr;
    if (mCompressIndexInfoCount != 0)
        indexInfo = &mIndexInfos[mCompressIndexInfoCount - 1];
    // A new run is started for the very first block and whenever the last run refuses the block
    // through TakesBlock.
    const bool startsIndex = indexInfo == nullptr || !indexInfo->TakesBlock(compressedLength);
    if (startsIndex) {
        if (CErrorState error = AddIndexInfo(origionPosition, &indexInfo); error.IsError())
            return error;
    }
    CErrorState error = indexInfo->AppendBlock(origionPosition, compressedLength);
    // An index without blocks is no valid run: take back the one just made.
    if (error.IsError() && startsIndex) {
        // Clearing the run and lowering the count drops it, while the array keeps the slot and its
        // capacity for the next run.
        indexInfo->Clear();
        mCompressIndexInfoCount -= 1;
    }
    return error;
}

CErrorState CQvCompressIndexInfoSet::FindBlock(uint64_t position, uint64_t* compressPosition,
                                               uint64_t* blockOrigin, uint32_t* compressedLength) const
{
    // Runs are scanned linearly from the first; the first whose uncompressed range holds the
    // position answers.
    for (uint32_t i = 0; i < mCompressIndexInfoCount; ++i) {
        const CQvCompressIndexInfo& indexInfo = mIndexInfos[i];
        if (indexInfo.OrigionStartStreamPosition() <= position &&
            position < indexInfo.OrigionEndStreamPosition())
            return indexInfo.FindBlock(position, compressPosition, blockOrigin, compressedLength);
    }
    // A set with no runs, or a position outside every run, ends the stream.
    return CErrorState(eQvtError_EndOfStream);
}

// u32 record size, u32 index count, 24 bytes of 0; then the indexes.
struct CQvCompressIndexInfoSet::Layout {
    static constexpr SInfoField<CQvCompressIndexInfoSet> kFields[] = {
        Count<&CQvCompressIndexInfoSet::mCompressIndexInfoCount>(4),
    };
    static_assert(FieldsEnd(kFields) <= kRecordSize);
};

CErrorState CQvCompressIndexInfoSet::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    uint64_t count = 0;
    // Reads the 32-byte head and hands back its count, still unchecked.
    CErrorState error = ImportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used, &count);
    if (error.IsError())
        return error;
    // The count is checked against the buffer, with CQvCompressIndexInfo::kFixedSize per run,
    // before it sizes any allocation.
    if (error = CheckRecordCount(buffer, bufferLength, used, count, CQvCompressIndexInfo::kFixedSize);
        error.IsError())
        return error;
    if (error = ReserveRecords(mIndexInfos, static_cast<uint32_t>(count), kInitialIndexCapacity); error.IsError())
        return error;
    mCompressIndexInfoCount = static_cast<uint32_t>(count);
    return ImportRecords(mIndexInfos, mCompressIndexInfoCount, buffer, bufferLength, used,
                         [this](CQvCompressIndexInfo& indexInfo, uint32_t) {
                             indexInfo.mOwner = this;
                             indexInfo.mCompressBlockSize = mCompressBlockSize;
                         });
}

CErrorState CQvCompressIndexInfoSet::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CErrorState error = ExportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used);
    if (error.IsError())
        return error;
    // The runs' records follow the 32-byte head back to back, in order.
    return ExportRecords(mIndexInfos, mCompressIndexInfoCount, buffer, bufferLength, used);
}

uint32_t CQvCompressIndexInfoSet::DoGetSizeForExport() const
{
    return kRecordSize + RecordsExportSize(mIndexInfos, mCompressIndexInfoCount);
}

CErrorState CQvCompressIndexInfoSet::DoValidate() const
{
    // Runs are validated in order and the first error is returned.
    for (uint32_t i = 0; i < mCompressIndexInfoCount; ++i) {
        if (CErrorState error = mIndexInfos[i].Validate(); error.IsError())
            return error;
    }
    return {};
}

void CQvCompressIndexInfoSet::DoClear()
{
    ClearFields(Layout::kFields, *this);
    mIndexInfos.Release();
}

} // namespace Qvt
