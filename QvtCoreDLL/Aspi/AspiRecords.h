// The request blocks of the ASPI for Win32 interface as the core sends them
// to an ASPI manager: the command, status and flag codes and one fixed-width
// record per command, laid out byte for byte as the interface publishes
// them. Pointer fields are 32 bits wide: an execute request's data buffer
// is a QvtUserPtr32 token (UserPointers.h), its post-processing event the
// 32-bit value of a Win32 stand-in event handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt::Aspi {

// Commands.
inline constexpr uint8_t SC_HA_INQUIRY = 0x00;
inline constexpr uint8_t SC_GET_DEV_TYPE = 0x01;
inline constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;
inline constexpr uint8_t SC_GET_DISK_INFO = 0x06;

// Status bytes.
inline constexpr uint8_t SS_PENDING = 0x00;
inline constexpr uint8_t SS_COMP = 0x01;
inline constexpr uint8_t SS_ERR = 0x04;
inline constexpr uint8_t SS_ASPI_IS_BUSY = 0xE5;
inline constexpr uint8_t SS_NO_ADAPTERS = 0xE8;

// Flags.
inline constexpr uint8_t SRB_DIR_IN = 0x08;
inline constexpr uint8_t SRB_DIR_OUT = 0x10;
inline constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;

// The sense bytes an execute request asks for.
inline constexpr uint8_t SENSE_LEN = 14;

// SC_HA_INQUIRY.
struct SRB_HAInquiry {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t HA_Count;
    uint8_t HA_SCSI_ID;
    uint8_t HA_ManagerId[16];
    uint8_t HA_Identifier[16];
    uint8_t HA_Unique[16];
    uint16_t HA_Rsvd1;
};

// SC_GET_DEV_TYPE.
struct SRB_GDEVBlock {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint8_t SRB_DeviceType;
    uint8_t SRB_Rsvd1;
};

// SC_GET_DISK_INFO.
struct SRB_GetDiskInfo {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint8_t SRB_DriveFlags;
    uint8_t SRB_Int13HDriveInfo; // the drive's letter minus 'A'
    uint8_t SRB_Heads;
    uint8_t SRB_Sectors;
    uint8_t SRB_Rsvd1[10];
};

// SC_EXEC_SCSI_CMD.
struct SRB_ExecSCSICmd {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint16_t SRB_Rsvd1;
    uint32_t SRB_BufLen;
    QvtUserPtr32 SRB_BufPointer;
    uint8_t SRB_SenseLen;
    uint8_t SRB_CDBLen;
    uint8_t SRB_HaStat;
    uint8_t SRB_TargStat;
    uint32_t SRB_PostProc; // the event handle's value with SRB_EVENT_NOTIFY
    uint8_t SRB_Rsvd2[20];
    uint8_t CDBByte[16];
    uint8_t SenseArea[SENSE_LEN + 2];
};

static_assert(sizeof(SRB_HAInquiry) == 60 && offsetof(SRB_HAInquiry, HA_Count) == 8 &&
              offsetof(SRB_HAInquiry, HA_ManagerId) == 10 && offsetof(SRB_HAInquiry, HA_Identifier) == 26 &&
              offsetof(SRB_HAInquiry, HA_Unique) == 42 && offsetof(SRB_HAInquiry, HA_Rsvd1) == 58);
static_assert(sizeof(SRB_GDEVBlock) == 12 && offsetof(SRB_GDEVBlock, SRB_Target) == 8 &&
              offsetof(SRB_GDEVBlock, SRB_DeviceType) == 10);
static_assert(sizeof(SRB_GetDiskInfo) == 24 && offsetof(SRB_GetDiskInfo, SRB_Target) == 8 &&
              offsetof(SRB_GetDiskInfo, SRB_Int13HDriveInfo) == 11 && offsetof(SRB_GetDiskInfo, SRB_Rsvd1) == 14);
static_assert(sizeof(SRB_ExecSCSICmd) == 80 && offsetof(SRB_ExecSCSICmd, SRB_Target) == 8 &&
              offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12 && offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16 &&
              offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 20 && offsetof(SRB_ExecSCSICmd, SRB_CDBLen) == 21 &&
              offsetof(SRB_ExecSCSICmd, SRB_HaStat) == 22 && offsetof(SRB_ExecSCSICmd, SRB_TargStat) == 23 &&
              offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 24 && offsetof(SRB_ExecSCSICmd, CDBByte) == 48 &&
              offsetof(SRB_ExecSCSICmd, SenseArea) == 64);

} // namespace Qvt::Aspi
