// Devices reached through kernel handles: ZwCreateFile on a device's name or
// link ("\??\D:") opens the device (its driver sees IRP_MJ_CREATE), and
// control requests go to it with ZwDeviceIoControlFile and ZwFsControlFile.
// A letter of the drive map ("\??\Z:") opens as a plain volume that answers
// only its geometry: 512 bytes per sector, the unit unbuffered Zw files
// check. A device handle's file object, and the device behind it, complete
// the set a driver needs to find a drive's device.
#pragma once

#include <string_view>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/ZwFile.h"

namespace Nt {

// The type of file objects, as drivers name it: *IoFileObjectType. A device
// handle's body for ObReferenceObjectByHandle (ObjectManager.h) is its
// FILE_OBJECT; a drive-map volume has none.
extern POBJECT_TYPE* IoFileObjectType;

// Sends the control request and waits for it: the answer is the request's
// final status, never STATUS_PENDING, so a caller's `event` is never needed
// and is left alone. `apcRoutine` must be null. STATUS_OBJECT_TYPE_MISMATCH on a
// handle of a file, STATUS_NO_SUCH_DEVICE once the device is gone. Below
// dispatch level.
NTSTATUS ZwDeviceIoControlFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                               PIO_STATUS_BLOCK ioStatusBlock, ULONG ioControlCode, PVOID inputBuffer,
                               ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength);
NTSTATUS ZwFsControlFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                         PIO_STATUS_BLOCK ioStatusBlock, ULONG fsControlCode, PVOID inputBuffer,
                         ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength);

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT fileObject);

} // namespace Nt

namespace Nt::detail {

// Whether ZwCreateFile's name opens a device rather than a file.
bool NamesDevice(std::u16string_view name);
// Opens the device (or drive-map volume) for ZwCreateFile.
NTSTATUS OpenDeviceHandle(std::u16string_view name, ACCESS_MASK desiredAccess, ULONG createDisposition,
                          PHANDLE handle);

} // namespace Nt::detail
