// The frame of every control request the driver takes: an SRB_IO_CONTROL
// header sent with IOCTL_SCSI_MINIPORT to the SCSI port device of the
// driver's adapter, followed by one command block. The signature and the
// control code only say that a request is ours; the port driver gets every
// request whose frame does not match.
#pragma once

#include <array>
#include <cstdint>

#include "Base/LittleEndian.h"

namespace Qvt {

// The control code of a miniport control request on a SCSI port device.
inline constexpr uint32_t kIoctlScsiMiniport = 0x0004D008;

struct SrbIoControl {
    // Offsets and sizes of the header's fields, little-endian.
    static constexpr uint32_t kHeaderLengthOffset = 0;
    static constexpr uint32_t kSignatureOffset = 4;
    static constexpr uint32_t kSignatureSize = 8;
    static constexpr uint32_t kTimeoutOffset = 12;
    static constexpr uint32_t kControlCodeOffset = 16;
    static constexpr uint32_t kReturnCodeOffset = 20;
    static constexpr uint32_t kLengthOffset = 24; // the command block's size
    static constexpr uint32_t kSize = 28;

    static constexpr std::array<uint8_t, kSignatureSize> kSignature = {0x93, 0x46, 0x2A, 0xA3,
                                                                       0xB2, 0x12, 0x29, 0x2E};
    static constexpr uint32_t kControlCode = 0xCC015CD8;

    static_assert(kSignatureOffset == kHeaderLengthOffset + 4);
    static_assert(kTimeoutOffset == kSignatureOffset + kSignatureSize);
    static_assert(kControlCodeOffset == kTimeoutOffset + 4);
    static_assert(kReturnCodeOffset == kControlCodeOffset + 4);
    static_assert(kLengthOffset == kReturnCodeOffset + 4);
    static_assert(kSize == kLengthOffset + 4);

    // Writes a header for a command block of `blockLength` bytes.
    static constexpr void Fill(uint8_t* header, uint32_t blockLength)
    {
        for (uint32_t i = 0; i < kSize; ++i)
            header[i] = 0;
        StoreLE32(header + kHeaderLengthOffset, kSize);
        for (uint32_t i = 0; i < kSignatureSize; ++i)
            header[kSignatureOffset + i] = kSignature[i];
        StoreLE32(header + kControlCodeOffset, kControlCode);
        StoreLE32(header + kLengthOffset, blockLength);
    }
};

} // namespace Qvt
