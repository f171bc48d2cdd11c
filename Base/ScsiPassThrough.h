// The SCSI pass-through records (IOCTL_SCSI_PASS_THROUGH and its direct
// form) as both sides of a driver device see them: a program fills them in
// for DeviceIoControl and the storage stack answers them; with them the
// adapter's capabilities, which size a program's commands, and the request
// that names an open a drive view's. Fixed-width fields, pointer-sized where
// the record holds an offset or an address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Nt {

// The control codes (device type SCSI, buffered, read and write access).
inline constexpr uint32_t IOCTL_SCSI_PASS_THROUGH = 0x4D004;
inline constexpr uint32_t IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;
// Device type SCSI, buffered, any access.
inline constexpr uint32_t IOCTL_SCSI_GET_CAPABILITIES = 0x41010;
// Our own (device type file system, buffered, any access): the open stands
// for the volume's mounted file system (the drive view). It keeps no lock or
// eject out; the view answers for the files open on it, and is asked to
// flush before a lock and to let go at a dismount.
inline constexpr uint32_t FSCTL_QVT_ATTACH_VIEW = 0x93C00;

// DataIn of the pass-through records.
inline constexpr uint8_t SCSI_IOCTL_DATA_OUT = 0;
inline constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;
inline constexpr uint8_t SCSI_IOCTL_DATA_UNSPECIFIED = 2;

// Data at an offset inside the request's own buffer.
struct SCSI_PASS_THROUGH {
    uint16_t Length; // sizeof(SCSI_PASS_THROUGH)
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue; // seconds
    uintptr_t DataBufferOffset;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};

// Data in the caller's own memory.
struct SCSI_PASS_THROUGH_DIRECT {
    uint16_t Length; // sizeof(SCSI_PASS_THROUGH_DIRECT)
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue; // seconds
    void* DataBuffer;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};

// The adapter's limits, answered to IOCTL_SCSI_GET_CAPABILITIES.
struct IO_SCSI_CAPABILITIES {
    uint32_t Length; // sizeof(IO_SCSI_CAPABILITIES)
    uint32_t MaximumTransferLength;
    uint32_t MaximumPhysicalPages;
    uint32_t SupportedAsynchronousEvents;
    uint32_t AlignmentMask;
    uint8_t TaggedQueuing;
    uint8_t AdapterScansDown;
    uint8_t AdapterUsesPio;
};
static_assert(sizeof(IO_SCSI_CAPABILITIES) == 24 && offsetof(IO_SCSI_CAPABILITIES, AlignmentMask) == 16);

} // namespace Nt
