// The CD-Text of a CD image: the raw 18-byte packs that READ TOC format 5
// returns, kept as the disc had them. The driver answers that command from
// these packs; the writers of this system store an empty record.
#pragma once

#include <cstdint>

#include "Base/QvtArray.h"
#include "Shared/Image/QvtInfoBase.h"

namespace Qvt {

struct CDTextItem {
    uint8_t bytes[18];
};
static_assert(sizeof(CDTextItem) == 18);

class CQvCdText : public CQvtInfoBase {
public:
    // Serialised: u32 size, u32 item count, the packs; 8 + 18 per item,
    // rounded up to 16 (an empty record is 16 bytes).
    static constexpr uint32_t kFixedSize = 8;
    static constexpr uint32_t kMaxItemCount = 0xFFFF;

    CQvCdText() = default;
    ~CQvCdText() override = default;

    uint16_t ItemCount() const { return mItemCount; }
    // Asserts index < ItemCount().
    const CDTextItem& Item(uint16_t index) const;

private:
    struct Layout; // the stored record's fields (InfoRecord.h)

    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override;
    void DoClear() override;

    uint16_t mItemCount = 0;
    CArray<CDTextItem, 0> mItems;
};

} // namespace Qvt
