// Ejecting a drive by its letter through the operating system, so that the
// file system lets go of the volume first (NT family: lock, dismount, eject
// and unlock the volume; Windows 9x: the VWIN32 block-device IOCTLs), and
// closing a drive's tray through the ASPI interface.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "QvtCoreDLL/Aspi/AspiRequests.h"

namespace Qvt {

// The volume controls the NT family's eject sends.
inline constexpr Win32::DWORD FSCTL_LOCK_VOLUME = 0x00090018;
inline constexpr Win32::DWORD FSCTL_UNLOCK_VOLUME = 0x0009001C;
inline constexpr Win32::DWORD FSCTL_DISMOUNT_VOLUME = 0x00090020;
inline constexpr Win32::DWORD IOCTL_STORAGE_EJECT_MEDIA = 0x002D4808;

// The VWIN32 device and its DOS-IOCTL service (Windows 9x).
inline constexpr char kVwin32DevicePath[] = "\\\\.\\vwin32";
inline constexpr Win32::DWORD VWIN32_DIOC_DOS_IOCTL = 1;
inline constexpr uint32_t kCarryFlag = 0x0001;

// The register record of a VWIN32 service call, in and out.
struct DIOC_REGISTERS {
    uint32_t reg_EBX;
    uint32_t reg_EDX;
    uint32_t reg_ECX;
    uint32_t reg_EAX;
    uint32_t reg_EDI;
    uint32_t reg_ESI;
    uint32_t reg_Flags;
};
static_assert(sizeof(DIOC_REGISTERS) == 28);

// The parameter block of the medium-lock IOCTL (0x0848), which EDX names by
// a user-pointer token.
struct QvtMediumLockParams {
    uint8_t operation; // 1 unlock, 2 status
    uint8_t lockCount;
};
static_assert(sizeof(QvtMediumLockParams) == 2);

// -99968 when the volume cannot be opened, locked (without `force`),
// dismounted or ejected (without `force`), or unlocked; with the system
// error on the NT family, without on 9x.
CErrorState QvtEjectDrive(char driveLetter, bool force);

// START STOP UNIT with the load operation; the caller holds the ASPI mutex.
CErrorState QvtLoadDrive(IWnAspi32* aspi, QvtAspiAddress* device);

} // namespace Qvt
