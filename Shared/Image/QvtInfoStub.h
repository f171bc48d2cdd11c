// An empty record of 16 bytes. Its one use is the DVD record of a CD image:
// its presence makes the driver present the medium as a DVD.
#pragma once

#include <cstdint>

#include "Shared/Image/QvtInfoBase.h"

namespace Qvt {

class CQvtInfoStub : public CQvtInfoBase {
public:
    // Serialised: u32 16, then 12 bytes of 0.
    static constexpr uint32_t kRecordSize = 16;

    CQvtInfoStub() = default;
    ~CQvtInfoStub() override = default;

private:
    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override { return kRecordSize; }
};

} // namespace Qvt
