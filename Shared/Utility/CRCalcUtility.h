// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, final complement), the same CRC as zlib's. The control file's
// headers and the driver's registry blobs are guarded by it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qvt {

class CCRC32 {
public:
    // Adds `dwDataSize` bytes to the running state. A length of 0 and a null
    // pointer are programming errors.
    void Update(const void* pData, size_t dwDataSize);
    uint32_t Value() const { return ~mState; }

private:
    uint32_t mState = 0xFFFFFFFFu;
};

// The CRC of one buffer.
uint32_t CalcCRC32(const void* pData, size_t dwDataSize);

} // namespace Qvt
