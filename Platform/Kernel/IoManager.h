// The I/O manager: driver and device objects, device names and symbolic
// links, and I/O request packets (IRPs) sent to a device's driver through
// its dispatch table. Every IRP carries one stack location, the request as
// the target device sees it; control requests are buffered (the input is
// copied into a system buffer, and what the driver leaves there goes back).
//
// The stand-in stops, as a checked kernel would, on an IRP completed twice
// and on a dispatch routine that answers STATUS_PENDING without having
// marked the IRP pending, or that answers anything else without having
// completed it.
//
// The host side opens devices for a process (each open is checked against
// what the control codes it sends require), sends control requests and
// waits for them, and makes and removes driver objects.
#pragma once

#include <functional>

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct FILE_OBJECT;
struct IRP;
struct SCSI_REQUEST_BLOCK;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PFILE_OBJECT = FILE_OBJECT*;
using PIRP = IRP*;

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT deviceObject, PIRP irp);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driverObject);
using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// Major functions.
inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_FLUSH_BUFFERS = 0x09;
inline constexpr UCHAR IRP_MJ_FILE_SYSTEM_CONTROL = 0x0D; // its code in Parameters.DeviceIoControl
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr UCHAR IRP_MJ_SCSI = 0x0F;
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

inline constexpr CCHAR IO_NO_INCREMENT = 0;

// Device types and flags.
using DEVICE_TYPE = ULONG;
inline constexpr DEVICE_TYPE FILE_DEVICE_CD_ROM = 0x00000002;
inline constexpr DEVICE_TYPE FILE_DEVICE_CONTROLLER = 0x00000004;
inline constexpr DEVICE_TYPE FILE_DEVICE_DISK = 0x00000007;
inline constexpr DEVICE_TYPE FILE_DEVICE_FILE_SYSTEM = 0x00000009;
inline constexpr DEVICE_TYPE FILE_DEVICE_MASS_STORAGE = 0x0000002D;
inline constexpr ULONG FILE_REMOVABLE_MEDIA = 0x00000001;
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;

// Control codes: device type, required access, function, buffering method.
inline constexpr ULONG METHOD_BUFFERED = 0;
inline constexpr ULONG FILE_ANY_ACCESS = 0;
inline constexpr ULONG FILE_READ_ACCESS = 1;
inline constexpr ULONG FILE_WRITE_ACCESS = 2;

constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access)
{
    return deviceType << 16 | access << 14 | function << 2 | method;
}

struct DRIVER_OBJECT {
    // The driver's devices, the newest first.
    PDEVICE_OBJECT DeviceObject;
    // "\Driver\<service name>".
    UNICODE_STRING DriverName;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct DEVICE_OBJECT {
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice;
    PVOID DeviceExtension; // zeroed, as large as the creator asked
    DEVICE_TYPE DeviceType;
    ULONG Characteristics;
    ULONG Flags;
};

// One open of a device.
struct FILE_OBJECT {
    PDEVICE_OBJECT DeviceObject;
    // The stand-in's own: what the open was granted, and for whom.
    ACCESS_MASK GrantedAccess;
    ULONG ProcessId;
};

inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            SCSI_REQUEST_BLOCK* Srb;
        } Scsi;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP {
    IO_STATUS_BLOCK IoStatus;
    union {
        PVOID SystemBuffer;
    } AssociatedIrp;
    BOOLEAN PendingReturned;
    KPROCESSOR_MODE RequestorMode;
    // The stand-in's IRPs have one stack location.
    PIO_STACK_LOCATION CurrentStackLocation;
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp)
{
    return irp->CurrentStackLocation;
}

inline void IoMarkIrpPending(PIRP irp)
{
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}

// What the configuration manager counted, as the platform keeps it.
struct CONFIGURATION_INFORMATION {
    ULONG DiskCount;
    ULONG FloppyCount;
    ULONG CdRomCount;
    ULONG TapeCount;
    ULONG ScsiPortCount;
    ULONG SerialCount;
    ULONG ParallelCount;
};
using PCONFIGURATION_INFORMATION = CONFIGURATION_INFORMATION*;

PCONFIGURATION_INFORMATION IoGetConfigurationInformation();

// `deviceName` may be null (an unnamed device); STATUS_OBJECT_NAME_COLLISION
// for a name in use. The device comes first in the driver's list. Below
// dispatch level.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject);
void IoDeleteDevice(PDEVICE_OBJECT deviceObject);

// Names compare without regard to case. STATUS_OBJECT_NAME_COLLISION for a
// link that exists.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName);

// Hands the IRP to the device's driver (its dispatch entry for the major
// function; none: the IRP is completed with STATUS_INVALID_DEVICE_REQUEST)
// and answers what the driver answers.
NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
// Ends the IRP; its IoStatus holds the outcome.
void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);

} // namespace Nt

namespace Nt::Host {

class CUserBufferTable;

// A driver object named "\Driver\<serviceName>", with an empty dispatch
// table; deleted again once its devices are gone.
PDRIVER_OBJECT CreateDriverObject(PCWSTR serviceName);
void DeleteDriverObject(PDRIVER_OBJECT driverObject);

// Opens the device that `name` names ("\Device\...", or a link such as
// "\??\Scsi2:") for `processId`, sending the driver IRP_MJ_CREATE. Opens
// take no share access: any number of them may hold a device. Generic rights
// are granted as the file rights they stand for.
NTSTATUS OpenDevice(PCWSTR name, ACCESS_MASK desiredAccess, ULONG processId, PFILE_OBJECT* fileObject);
// Sends IRP_MJ_CLOSE and ends the open.
void CloseDevice(PFILE_OBJECT fileObject);

// A buffered control request on an open, in the open's process, waiting for
// it when the driver answers STATUS_PENDING. A file-system control code
// (device type FILE_DEVICE_FILE_SYSTEM) travels as IRP_MJ_FILE_SYSTEM_CONTROL,
// any other as IRP_MJ_DEVICE_CONTROL. From user mode, STATUS_ACCESS_DENIED
// when the open lacks the access the control code requires; kernel callers
// are trusted, as the platform trusts them. STATUS_INVALID_PARAMETER for a
// code of another buffering method, STATUS_NO_SUCH_DEVICE once the device is
// gone. *returned: the bytes copied back (at most outputLength). The user
// addresses the request carries resolve against `userBuffers` (UserMemory.h)
// while the driver runs in the sender's thread. `onPending`, when given, is
// called once in the sender's thread as the driver answers STATUS_PENDING,
// before the wait.
NTSTATUS DeviceIoControl(PFILE_OBJECT fileObject, ULONG controlCode, const void* input, ULONG inputLength,
                         void* output, ULONG outputLength, ULONG* returned,
                         const CUserBufferTable* userBuffers = nullptr, KPROCESSOR_MODE requestorMode = UserMode,
                         const std::function<void()>* onPending = nullptr);

// FlushFileBuffers on an open: IRP_MJ_FLUSH_BUFFERS to its device, in the
// open's process. From user mode, STATUS_ACCESS_DENIED when the open may not
// write; STATUS_NO_SUCH_DEVICE once the device is gone.
NTSTATUS FlushBuffers(PFILE_OBJECT fileObject, KPROCESSOR_MODE requestorMode = UserMode);

// Holds a device record alive (as an open does) for a reference the kernel
// hands out, and lets it go again.
void ReferenceDevice(PDEVICE_OBJECT deviceObject);
void DereferenceDevice(PDEVICE_OBJECT deviceObject);
bool IsDeviceLive(PDEVICE_OBJECT deviceObject);

// The device a name or link names, or null.
PDEVICE_OBJECT FindDevice(PCWSTR name);

} // namespace Nt::Host
