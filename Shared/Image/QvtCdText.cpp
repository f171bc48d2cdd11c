/*
 * Reads and writes the CD-Text record: an 8-byte head holding the record size and the pack count,
 * then the packs copied byte for byte. Import opens the record, checks the stated size against the
 * count, sizes the pack array and copies the packs in. Export writes the count and puts the packs
 * behind the head, and clear resets both.
 */
#include "Shared/Image/QvtCdText.h"

#include <cstring>

#include "Base/QvtAssert.h"
#include "Shared/Image/InfoRecord.h"

namespace Qvt {

namespace {

constexpr uint64_t RecordSize(uint64_t itemCount)
{
    // Three packs give 8 + 54 = 62 bytes, rounded up to 64; no packs give 8, rounded up to 16. The
    // sum is taken in 64 bits, so a large stored count cannot wrap it.
    return RoundRecordSize(CQvCdText::kFixedSize + sizeof(CDTextItem) * itemCount);
}

} // namespace

const CDTextItem& CQvCdText::Item(uint16_t index) const
{
    QVT_ASSERT(index < mItemCount);
    return mItems[index];
}

// u32 record size, u32 pack count, then the packs.
struct CQvCdText::Layout {
    static constexpr SInfoField<CQvCdText> kFields[] = {
        Count<&CQvCdText::mItemCount, 4>(4),
    };
    static_assert(FieldsEnd(kFields) <= kFixedSize);
};

CErrorState CQvCdText::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CInfoReader reader(buffer, bufferLength, used);
    CErrorState error = reader.Open(kFixedSize);
    if (error.IsError())
        return error;
    const uint64_t count = ReadCount(reader, Layout::kFields);
    // The size check bounds the count by the buffer before anything is sized
    // by it; the count itself is held in 16 bits.
    if (error = reader.ExpectSize(RecordSize(count)); error.IsError())
        return error;
    // Above 0xFFFF the record is refused as corrupt, so the narrowing casts below keep the value.
    if (count > kMaxItemCount)
        return CErrorState(eQvtError_ImageCorrupt);
    if (error = mItems.SetSize(static_cast<uint32_t>(count)); error.IsError())
        return error;
    mItemCount = static_cast<uint16_t>(count);
    // With no packs nothing is copied, so no data pointer of the empty array is used.
    if (count != 0)
        std::memcpy(mItems.Data(), reader.Bytes(kFixedSize, mItemCount * sizeof(CDTextItem)),
                    mItemCount * sizeof(CDTextItem));
    reader.Close();
    return {};
}

CErrorState CQvCdText::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    return ExportSizedRecord(DoGetSizeForExport(), Layout::kFields, *this, buffer, bufferLength, used,
                             [this](CInfoWriter& writer) {
                                 writer.PutBytes(kFixedSize, mItems.Data(), mItemCount * sizeof(CDTextItem));
                             });
}

uint32_t CQvCdText::DoGetSizeForExport() const
{
    return static_cast<uint32_t>(RecordSize(mItemCount));
}

void CQvCdText::DoClear()
{
    ClearFields(Layout::kFields, *this);
    mItems.Release(); // zero-fills the packs
}

} // namespace Qvt
