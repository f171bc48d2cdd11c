// ASPI request blocks (SRBs) as the core's ASPI interface sends them with
// driver command 100 and the driver's ASPI layer answers them in place: the
// command, status and flag codes of the ASPI for Win32 interface and the
// offsets of each command's fields. Little-endian; the data pointer of an
// execute request is a QvtUserPtr32 token.
#pragma once

#include <cstdint>

namespace Qvt {

// Commands.
inline constexpr uint8_t SC_HA_INQUIRY = 0x00;
inline constexpr uint8_t SC_GET_DEV_TYPE = 0x01;
inline constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;
inline constexpr uint8_t SC_GET_DISK_INFO = 0x06;

// Status bytes.
inline constexpr uint8_t SS_PENDING = 0x00;
inline constexpr uint8_t SS_COMP = 0x01;
inline constexpr uint8_t SS_ERR = 0x04;
// A pass-through that timed out; the value is the host adapter's
// command-time-out code, which callers read as a failure like any other.
inline constexpr uint8_t SS_TIMEOUT = 0x0B;
inline constexpr uint8_t SS_INVALID_CMD = 0x80;
inline constexpr uint8_t SS_INVALID_HA = 0x81;
inline constexpr uint8_t SS_NO_DEVICE = 0x82;
inline constexpr uint8_t SS_INVALID_SRB = 0xE0;
inline constexpr uint8_t SS_BUFFER_ALIGN = 0xE1;
inline constexpr uint8_t SS_ASPI_IS_BUSY = 0xE5;
inline constexpr uint8_t SS_NO_ADAPTERS = 0xE8;
inline constexpr uint8_t SS_INSUFFICIENT_RESOURCES = 0xE9;

// Flags.
inline constexpr uint8_t SRB_DIR_IN = 0x08;
inline constexpr uint8_t SRB_DIR_OUT = 0x10;
inline constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;

// The header every request starts with.
struct AspiSrbHeader {
    static constexpr uint32_t kCommand = 0;
    static constexpr uint32_t kStatus = 1;
    static constexpr uint32_t kAdapter = 2;
    static constexpr uint32_t kFlags = 3;
    static constexpr uint32_t kReserved = 4; // u32
    static constexpr uint32_t kSize = 8;
};

// SC_HA_INQUIRY (60 bytes as published).
struct AspiHaInquiry {
    static constexpr uint32_t kAdapterCount = 8;
    static constexpr uint32_t kScsiId = 9;
    static constexpr uint32_t kManagerId = 10; // 16 bytes
    static constexpr uint32_t kIdentifier = 26; // 16 bytes
    static constexpr uint32_t kUnique = 42;     // 16 bytes
    static constexpr uint32_t kIdSize = 16;
    static constexpr uint32_t kSize = 60;
    static_assert(kIdentifier == kManagerId + kIdSize && kUnique == kIdentifier + kIdSize &&
                  kSize == kUnique + kIdSize + 2);
};

// SC_GET_DEV_TYPE (12 bytes).
struct AspiDeviceType {
    static constexpr uint32_t kTarget = 8;
    static constexpr uint32_t kLun = 9;
    static constexpr uint32_t kDeviceType = 10;
    static constexpr uint32_t kSize = 12;
};

// SC_GET_DISK_INFO (24 bytes).
struct AspiDiskInfo {
    static constexpr uint32_t kTarget = 8;
    static constexpr uint32_t kLun = 9;
    static constexpr uint32_t kDriveFlags = 10;
    static constexpr uint32_t kDriveInfo = 11; // the drive's letter minus 'A'
    static constexpr uint32_t kHeads = 12;
    static constexpr uint32_t kSectors = 13;
    static constexpr uint32_t kSize = 24;
};

// SC_EXEC_SCSI_CMD: 64 bytes of fields, then the sense area (16 bytes in
// the published 80-byte record; any length the sender gives).
struct AspiExecScsi {
    static constexpr uint32_t kTarget = 8;
    static constexpr uint32_t kLun = 9;
    static constexpr uint32_t kBufferLength = 12;  // u32
    static constexpr uint32_t kBufferPointer = 16; // u32, a QvtUserPtr32
    static constexpr uint32_t kSenseLength = 20;
    static constexpr uint32_t kCdbLength = 21;
    static constexpr uint32_t kHostStatus = 22;
    static constexpr uint32_t kTargetStatus = 23;
    static constexpr uint32_t kPostProc = 24; // u32
    static constexpr uint32_t kCdb = 48;      // 16 bytes
    static constexpr uint32_t kCdbSize = 16;
    static constexpr uint32_t kSenseArea = 64;
    static constexpr uint32_t kSize = 80;
    static_assert(kSenseArea == kCdb + kCdbSize);
};

} // namespace Qvt
