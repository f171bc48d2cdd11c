// The storage control requests a drive letter answers that the driver's
// ASPI layer sends: the drive's SCSI address, its adapter's capabilities and
// property (the alignment mask), its geometry, direct SCSI pass-through and
// eject. The records are this build's own: pointer-sized fields are pointers
// of this build, and callers size them with sizeof.
#pragma once

#include <cstddef>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/NtTypes.h"
#include "Platform/Kernel/ScsiPort.h"

namespace Nt {

inline constexpr DEVICE_TYPE FILE_DEVICE_CD_ROM = 0x00000002;
inline constexpr DEVICE_TYPE FILE_DEVICE_DISK = 0x00000007;
inline constexpr ULONG FILE_REMOVABLE_MEDIA = 0x00000001;
inline constexpr DEVICE_TYPE FILE_DEVICE_MASS_STORAGE = 0x0000002D;
inline constexpr ULONG IOCTL_STORAGE_BASE = FILE_DEVICE_MASS_STORAGE;
inline constexpr ULONG IOCTL_DISK_BASE = FILE_DEVICE_DISK;

inline constexpr ULONG IOCTL_SCSI_GET_CAPABILITIES = CTL_CODE(IOCTL_SCSI_BASE, 0x0404, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_SCSI_PASS_THROUGH_DIRECT =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0405, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr ULONG IOCTL_SCSI_GET_ADDRESS = CTL_CODE(IOCTL_SCSI_BASE, 0x0406, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_STORAGE_EJECT_MEDIA = CTL_CODE(IOCTL_STORAGE_BASE, 0x0202, METHOD_BUFFERED, FILE_READ_ACCESS);
inline constexpr ULONG IOCTL_STORAGE_QUERY_PROPERTY =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0500, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_DISK_GET_DRIVE_GEOMETRY = CTL_CODE(IOCTL_DISK_BASE, 0x0000, METHOD_BUFFERED, FILE_ANY_ACCESS);

static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == 0x4D014 && IOCTL_SCSI_GET_CAPABILITIES == 0x41010 &&
              IOCTL_SCSI_GET_ADDRESS == 0x41018);
static_assert(IOCTL_STORAGE_EJECT_MEDIA == 0x2D4808 && IOCTL_STORAGE_QUERY_PROPERTY == 0x2D1400 &&
              IOCTL_DISK_GET_DRIVE_GEOMETRY == 0x70000);

struct SCSI_ADDRESS {
    ULONG Length;
    UCHAR PortNumber;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
};
static_assert(sizeof(SCSI_ADDRESS) == 8);

struct IO_SCSI_CAPABILITIES {
    ULONG Length;
    ULONG MaximumTransferLength;
    ULONG MaximumPhysicalPages;
    ULONG SupportedAsynchronousEvents;
    ULONG AlignmentMask;
    BOOLEAN TaggedQueuing;
    BOOLEAN AdapterScansDown;
    BOOLEAN AdapterUsesPio;
};
static_assert(sizeof(IO_SCSI_CAPABILITIES) == 24 && offsetof(IO_SCSI_CAPABILITIES, AlignmentMask) == 16);

enum STORAGE_PROPERTY_ID : ULONG { StorageDeviceProperty = 0, StorageAdapterProperty = 1 };
enum STORAGE_QUERY_TYPE : ULONG { PropertyStandardQuery = 0, PropertyExistsQuery = 1 };

struct STORAGE_PROPERTY_QUERY {
    STORAGE_PROPERTY_ID PropertyId;
    STORAGE_QUERY_TYPE QueryType;
    UCHAR AdditionalParameters[1];
};
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

struct STORAGE_ADAPTER_DESCRIPTOR {
    ULONG Version;
    ULONG Size;
    ULONG MaximumTransferLength;
    ULONG MaximumPhysicalPages;
    ULONG AlignmentMask;
    BOOLEAN AdapterUsesPio;
    BOOLEAN AdapterScansDown;
    BOOLEAN CommandQueueing;
    BOOLEAN AcceleratedTransfer;
    UCHAR BusType;
    USHORT BusMajorVersion;
    USHORT BusMinorVersion;
};
static_assert(sizeof(STORAGE_ADAPTER_DESCRIPTOR) == 32 && offsetof(STORAGE_ADAPTER_DESCRIPTOR, AlignmentMask) == 16);

enum STORAGE_BUS_TYPE : UCHAR { BusTypeUnknown = 0, BusTypeScsi = 1, BusTypeAtapi = 2 };

enum MEDIA_TYPE : ULONG { Unknown = 0, RemovableMedia = 11, FixedMedia = 12 };

struct DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    MEDIA_TYPE MediaType;
    ULONG TracksPerCylinder;
    ULONG SectorsPerTrack;
    ULONG BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24 && offsetof(DISK_GEOMETRY, BytesPerSector) == 20);

// DataIn of the pass-through record.
inline constexpr UCHAR SCSI_IOCTL_DATA_OUT = 0;
inline constexpr UCHAR SCSI_IOCTL_DATA_IN = 1;
inline constexpr UCHAR SCSI_IOCTL_DATA_UNSPECIFIED = 2;

// Data in the caller's own memory.
struct SCSI_PASS_THROUGH_DIRECT {
    USHORT Length;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    ULONG DataTransferLength;
    ULONG TimeOutValue; // seconds
    PVOID DataBuffer;
    ULONG SenseInfoOffset;
    UCHAR Cdb[16];
};

} // namespace Nt
