// The storage and volume control requests a drive letter answers: its SCSI
// address, the adapter's capabilities and property, the drive's geometry,
// SCSI pass-through, eject and medium removal, and the volume's lock,
// dismount and unlock. The records are this build's own: pointer-sized
// fields are pointers of this build, and callers size them with sizeof. The
// pass-through records, the adapter's capabilities and the drive view's
// attach are the programs' as much as the stack's, and lie with the ground
// headers both include (Base/ScsiPassThrough.h).
#pragma once

#include <cstddef>

#include "Base/ScsiPassThrough.h"
#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/NtTypes.h"
#include "Platform/Kernel/ScsiPort.h"

namespace Nt {

inline constexpr ULONG IOCTL_STORAGE_BASE = FILE_DEVICE_MASS_STORAGE;
inline constexpr ULONG IOCTL_DISK_BASE = FILE_DEVICE_DISK;

inline constexpr ULONG IOCTL_SCSI_GET_ADDRESS = CTL_CODE(IOCTL_SCSI_BASE, 0x0406, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_STORAGE_MEDIA_REMOVAL =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0201, METHOD_BUFFERED, FILE_READ_ACCESS);
inline constexpr ULONG IOCTL_STORAGE_EJECT_MEDIA = CTL_CODE(IOCTL_STORAGE_BASE, 0x0202, METHOD_BUFFERED, FILE_READ_ACCESS);
inline constexpr ULONG IOCTL_STORAGE_QUERY_PROPERTY =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0500, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_DISK_GET_DRIVE_GEOMETRY = CTL_CODE(IOCTL_DISK_BASE, 0x0000, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_DISK_MEDIA_REMOVAL = CTL_CODE(IOCTL_DISK_BASE, 0x0201, METHOD_BUFFERED, FILE_READ_ACCESS);
inline constexpr ULONG FSCTL_LOCK_VOLUME = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 6, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG FSCTL_UNLOCK_VOLUME = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 7, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG FSCTL_DISMOUNT_VOLUME = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 8, METHOD_BUFFERED, FILE_ANY_ACCESS);

static_assert(IOCTL_SCSI_PASS_THROUGH ==
              CTL_CODE(IOCTL_SCSI_BASE, 0x0401, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS));
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT ==
              CTL_CODE(IOCTL_SCSI_BASE, 0x0405, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS));
static_assert(IOCTL_SCSI_GET_CAPABILITIES == CTL_CODE(IOCTL_SCSI_BASE, 0x0404, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_QVT_ATTACH_VIEW == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0x0F00, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_SCSI_GET_CAPABILITIES == 0x41010 && IOCTL_SCSI_GET_ADDRESS == 0x41018);
static_assert(IOCTL_STORAGE_EJECT_MEDIA == 0x2D4808 && IOCTL_STORAGE_MEDIA_REMOVAL == 0x2D4804);
static_assert(IOCTL_STORAGE_QUERY_PROPERTY == 0x2D1400 && IOCTL_DISK_GET_DRIVE_GEOMETRY == 0x70000);
static_assert(FSCTL_LOCK_VOLUME == 0x90018 && FSCTL_UNLOCK_VOLUME == 0x9001C && FSCTL_DISMOUNT_VOLUME == 0x90020);

struct SCSI_ADDRESS {
    ULONG Length; // sizeof(SCSI_ADDRESS)
    UCHAR PortNumber;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
};
static_assert(sizeof(SCSI_ADDRESS) == 8);

enum STORAGE_PROPERTY_ID : ULONG { StorageDeviceProperty = 0, StorageAdapterProperty = 1 };
enum STORAGE_QUERY_TYPE : ULONG { PropertyStandardQuery = 0, PropertyExistsQuery = 1 };

struct STORAGE_PROPERTY_QUERY {
    STORAGE_PROPERTY_ID PropertyId;
    STORAGE_QUERY_TYPE QueryType;
    UCHAR AdditionalParameters[1];
};
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

enum STORAGE_BUS_TYPE : UCHAR { BusTypeUnknown = 0, BusTypeScsi = 1, BusTypeAtapi = 2 };

struct STORAGE_ADAPTER_DESCRIPTOR {
    ULONG Version; // sizeof(STORAGE_ADAPTER_DESCRIPTOR)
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

enum MEDIA_TYPE : ULONG { Unknown = 0, RemovableMedia = 11, FixedMedia = 12 };

struct DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    MEDIA_TYPE MediaType;
    ULONG TracksPerCylinder;
    ULONG SectorsPerTrack;
    ULONG BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24 && offsetof(DISK_GEOMETRY, BytesPerSector) == 20);

struct PREVENT_MEDIA_REMOVAL {
    BOOLEAN PreventMediaRemoval;
};

} // namespace Nt
