// The driver's "ZIP" compressor. Compressed CD images are read-only in the
// driver, so it only inflates: inflation is the user-mode code's, and the
// deflating entries refuse the work (-99963) rather than claim success.
#pragma once

#include "Shared/Compress/CompressZlib114.h"

namespace Qvt {

class CCompressInflateOnly final : public CCompressZlib114 {
public:
    CErrorState Compress(uint8_t* dest, uint32_t& destLength, const uint8_t* source,
                         uint32_t sourceLength) override;
    CErrorState StreamCompress(uint8_t* dest, uint32_t destCapacity, uint32_t& bytesWritten,
                               const uint8_t*& source, uint32_t& sourceLeft, bool finish) override;
};

} // namespace Qvt
