#include "Shared/Image/QvtCdText.h"

#include <cstring>

#include "Shared/Common/QvtAssert.h"
#include "Shared/Image/InfoCursor.h"

namespace Qvt {

namespace {

constexpr uint64_t RecordSize(uint64_t itemCount)
{
    return RoundRecordSize(CQvCdText::kFixedSize + sizeof(CDTextItem) * itemCount);
}

} // namespace

const CDTextItem& CQvCdText::Item(uint16_t index) const
{
    QVT_ASSERT(index < mItemCount);
    return mItems[index];
}

CErrorState CQvCdText::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CInfoReader reader(buffer, bufferLength, used);
    CErrorState error = reader.Open(kFixedSize);
    if (error.IsError())
        return error;
    const uint32_t count = reader.U32(4);
    // The size check bounds the count by the buffer before anything is sized
    // by it; the count itself is held in 16 bits.
    if (error = reader.ExpectSize(RecordSize(count)); error.IsError())
        return error;
    if (count > kMaxItemCount)
        return CErrorState(eQvtError_ImageCorrupt);
    if (error = mItems.SetSize(count); error.IsError())
        return error;
    mItemCount = static_cast<uint16_t>(count);
    if (count != 0)
        std::memcpy(mItems.Data(), reader.Bytes(kFixedSize, count * sizeof(CDTextItem)),
                    count * sizeof(CDTextItem));
    reader.Close();
    return {};
}

CErrorState CQvCdText::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    const uint32_t size = DoGetSizeForExport();
    CInfoWriter writer(buffer, bufferLength, used);
    CErrorState error = writer.Open(size);
    if (error.IsError())
        return error;
    writer.PutU32(0, size);
    writer.PutU32(4, mItemCount);
    writer.PutBytes(kFixedSize, mItems.Data(), mItemCount * sizeof(CDTextItem));
    writer.Close();
    return {};
}

uint32_t CQvCdText::DoGetSizeForExport() const
{
    return static_cast<uint32_t>(RecordSize(mItemCount));
}

void CQvCdText::DoClear()
{
    mItemCount = 0;
    mItems.Release(); // zero-fills the packs
}

} // namespace Qvt
