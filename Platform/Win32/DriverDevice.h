// The driver's devices as a program opens them: CreateFileA on "\\.\SCSI%d:"
// (the SCSI port of the driver's adapter) or "\\.\X:" (a volume, also named
// "\\?\X:") connects to the state root's driver host, and each handle is a
// connection of its own. FlushFileBuffers on such a handle asks the host to
// flush the device (a volume's unit gets SRB_FUNCTION_FLUSH) and waits.
// DeviceIoControl sends the request with the buffers and events the calling
// thread registered for it; with an OVERLAPPED on a handle opened for
// overlapped I/O a request the driver keeps answers ERROR_IO_PENDING and
// GetOverlappedResult waits for it. CloseHandle ends the connection.
//
// A pointer or a handle that a command block carries is a 32-bit token
// (QvtUserPtr32): the sender registers the buffer or event just before the
// request and puts the token where the pointer would go. The host copies
// registered buffers in; the InOut ones come back whole with the answer, so
// bytes the driver did not write keep what they held.
//
// A long SCSI pass-through (IOCTL_SCSI_PASS_THROUGH) travels with its data
// in the memory the connection shares with the host
// (Platform/Win32/SharedPassThrough.h).
#pragma once

#include <cstdint>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// Whether CreateFileA hands `name` to the driver host.
bool IsDriverDevicePath(LPCSTR name);

// CreateFileA's road for such a name: ERROR_FILE_NOT_FOUND when no host
// serves the state root (or the host has no such device).
HANDLE OpenDriverDevice(LPCSTR name, DWORD desiredAccess, DWORD flagsAndAttributes);

enum class EDriverBuffer : uint8_t {
    In,    // the driver only reads it
    InOut, // the driver may write it; it comes back whole
};

// Registers a buffer for the calling thread's next request to a driver
// device and answers its token (0 when `address` is null or the list is
// full). The buffer must stay valid until that request has ended.
uint32_t RegisterDriverBuffer(void* address, DWORD length, EDriverBuffer access);
// Registers an event (its eventfd travels with the request) and answers
// the handle the driver sees for it; 0 for a handle that is not an event.
uint32_t RegisterDriverEvent(HANDLE event);
// Drops the calling thread's registrations (a request takes them anyway).
void ClearDriverRegistrations();

// kernel32's OpenVxDHandle, which Windows 9x versions have: the ring-0
// handle through which the driver signals `event`, made by a Windows 9x
// host's VWIN32 of the event's eventfd, on a connection the process keeps
// for these calls. The handle lives until the driver closes it. 0 for a
// handle that is not an event, past the host's bound of 64 a connection, or
// without a Windows 9x host.
DWORD OpenVxDHandle(HANDLE event);

// The result of an overlapped request on a driver device. With `wait`
// the call waits without limit; without, ERROR_IO_INCOMPLETE while the
// request runs. A host that went away ends the request with
// ERROR_DEVICE_NOT_CONNECTED and nothing written back.
BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, LPDWORD transferred, BOOL wait);

// The Win32 error for an NTSTATUS, as the system converts them.
DWORD Win32ErrorFromNtStatus(uint32_t status);

} // namespace Qvt::Win32
