// The system's two checksums. CRC-32 of IEEE 802.3 (reflected polynomial
// 0xEDB88320, initial value 0xFFFFFFFF, final complement), the same CRC as
// zlib's, guards the control file's headers, the driver's registry blobs and
// archive members. CRC-16/GSM guards the archive's headers and a CD's Q
// sub-channel.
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

// CRC-16/GSM: polynomial 0x1021, most significant bit first, initial value 0,
// no reflection, final complement. Check value 0xCE3C for "123456789".
class CCRC16 {
public:
    // Adds `size` bytes to the running state; nothing for a size of 0.
    void Update(const void* data, size_t size);
    uint16_t Value() const { return static_cast<uint16_t>(mState ^ 0xFFFFu); }

private:
    uint16_t mState = 0;
};

// The CRC-16/GSM of one buffer.
uint16_t CalcCRC16(const void* data, size_t size);

} // namespace Qvt
