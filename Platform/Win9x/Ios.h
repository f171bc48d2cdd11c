// The I/O supervisor (IOS) as a Windows 9x port driver's miniport meets it:
// a driver registers one registration packet, whose linkage block the
// supervisor fills; the block's first field is the supervisor's service
// routine, to which the driver then sends its service requests. The
// routine finds device control blocks (functions 7 and 8); the others it
// does not serve. The blocks are made from the storage stand-in's lettered
// devices (Win9xHost.h).
#pragma once

#include <cstdint>

namespace W9x {

// A service request: each starts with its function and the supervisor's
// result (0 when served).
struct ISP_HEADER {
    uint16_t Function;
    uint16_t Result;
};
using IOS_SERVICE_ROUTINE = void (*)(ISP_HEADER* request);

// The linkage block: the supervisor fills it at registration.
struct IOS_LINKAGE_BLOCK {
    IOS_SERVICE_ROUTINE ServiceRoutine;
    uint32_t Reserved[7];
};

// The driver registration packet.
struct DRIVER_REGISTRATION_PACKET {
    char EyeCatcher[8];
    uint32_t LoadGroup;
    void* AsyncEventRoutine;
    IOS_LINKAGE_BLOCK* LinkageBlock;
    char Name[16];
    uint8_t Revision;
    uint32_t FeatureCode;
    uint16_t InterfaceRequirements;
    uint8_t BusType;
    uint16_t RegistrationResult;
    uintptr_t ReferenceData;
    uint32_t Reserved[2];
};

// A device control block (DCB): one per physical device the supervisor
// knows, and one per volume on it (a logical DCB).
struct DCB {
    DCB* DCB_physical_dcb;      // a logical DCB's device
    DCB* DCB_next_logical_dcb;  // a device's first volume
    uint32_t DCB_device_flags;
    uint8_t DCB_drive_lttr_equiv; // the drive's index, 0 for A:
    uint8_t DCB_apparent_blk_shift;
    uint8_t DCB_device_type;
    uint8_t DCB_bus_type;
    uint8_t DCB_bus_number;
    uint8_t DCB_scsi_target_id;
    uint8_t DCB_scsi_lun;
    char DCB_vendor_id[8];  // the INQUIRY texts, padded with spaces
    char DCB_product_id[16];
    char DCB_rev_level[4];
};

inline constexpr uint32_t DCB_DEV_PHYSICAL = 0x8000;
inline constexpr uint32_t DCB_DEV_LOGICAL = 0x4000;
inline constexpr uint32_t DCB_DEV_REMOVABLE = 0x0004;
inline constexpr uint8_t DCB_TYPE_DISK = 0;
inline constexpr uint8_t DCB_TYPE_CDROM = 5;
inline constexpr uint8_t DCB_BUS_SCSI = 1;

// Service requests of the supervisor's service routine.
inline constexpr uint16_t ISP_GET_DCB = 7;
inline constexpr uint16_t ISP_GET_FRST_NXT_DCB = 8;

// Function 7: the DCB of a drive (the volume's for a disk).
struct ISP_GET_DCB_RECORD {
    ISP_HEADER Header;
    DCB* Dcb;       // out
    uint32_t Drive; // 0 for A:
};

// Function 8: the DCB of a device type after `Previous` (null: the first).
struct ISP_GET_FRST_NXT_DCB_RECORD {
    ISP_HEADER Header;
    DCB* Previous;
    DCB* Found; // out
    uint8_t DeviceType;
};

// IOS service 7: registers the packet and fills its linkage block. The
// answer tells what the supervisor made of it (0 here).
uint32_t IOS_Register(DRIVER_REGISTRATION_PACKET* packet);

} // namespace W9x
