/*
 * Ejects the medium in a drive letter by one of two paths, chosen by IsWindowsNT. On NT it opens
 * the volume device and sends lock, dismount, eject and unlock controls. Otherwise it sends
 * block-device IOCTLs through the VWIN32 device to lock the volume, release every medium lock,
 * eject and unlock. QvtLoadDrive instead loads the medium through an ASPI start/stop command. A
 * letter outside A–Z and a–z fails before any device is opened.
 */
#include "QvtCoreDLL/Aspi/DriveEject.h"

#include <cctype>
#include <string>

#include "Base/LastError.h"
#include "Base/QvtAssert.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "QvtCoreDLL/Aspi/UserPointers.h"
#include "Shared/Common/WindowsVersion.h"

namespace Qvt {
namespace {

constexpr Win32::DWORD ERROR_INVALID_DRIVE = 15;
constexpr Win32::DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;

bool IsDriveLetter(char letter)
{
    return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

CErrorState EjectFailed(Win32::DWORD systemError = 0) { return CErrorState(eQvtError_EjectFailed, systemError); }

CErrorState EjectVolumeNT(char driveLetter, bool force)
{
    using namespace Win32;
    if (!IsDriveLetter(driveLetter))
        return EjectFailed(ERROR_INVALID_DRIVE);
    // For 'e' the path is \\.\e:, which opens the volume device itself.
    const std::string path = std::string("\\\\.\\") + driveLetter + ":";
    const HANDLE volume = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE)
        return EjectFailed(GetLastError());

    CErrorState error;
    DWORD returned = 0;
    // A step that fails records its error unless `force` passes over it.
    const auto step = [&](DWORD control) {
        if (DeviceIoControl(volume, control, nullptr, 0, nullptr, 0, &returned, nullptr))
            return true;
        if (!force)
            error = EjectFailed(GetLastError());
        return false;
    };
    const bool locked = step(FSCTL_LOCK_VOLUME);
    // Without force, the first failing step stops the ones after it; with force, all three steps
    // run.
    if (error.IsntError())
        step(FSCTL_DISMOUNT_VOLUME);
    if (error.IsntError())
        step(IOCTL_STORAGE_EJECT_MEDIA);
    // The unlock is attempted whenever the lock succeeded, even after a failed step. If the unlock
    // fails, its error replaces any earlier one, even with force.
    if (locked && !DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
        error = EjectFailed(GetLastError());
    CloseHandle(volume);
    return error;
}

// One block-device IOCTL (function 0x440D) through VWIN32: true when the
// service call succeeds and the carry comes back clear. `registers` holds
// the answer either way.
bool DosIoctl(Win32::HANDLE vwin32, uint32_t ebx, uint32_t ecx, uint32_t edx, DIOC_REGISTERS& registers)
{
    constexpr uint32_t kBlockDeviceIoctl = 0x440D;
    // registers is cleared here and serves as both the input and the output buffer. After the call
    // it holds the answer registers, and ReleaseMediumLocks reads reg_EAX from it after a failure.
    registers = DIOC_REGISTERS{};
    registers.reg_EBX = ebx;
    registers.reg_EDX = edx;
    registers.reg_ECX = ecx;
    registers.reg_EAX = kBlockDeviceIoctl;
    Win32::DWORD returned = 0;
    const bool called = Win32::DeviceIoControl(vwin32, VWIN32_DIOC_DOS_IOCTL, &registers, sizeof registers,
                                               &registers, sizeof registers, &returned, nullptr);
    return called && (registers.reg_Flags & kCarryFlag) == 0;
}

// Releases every lock of the medium in the drive: asks the lock count, then
// unlocks as many times, stopping at the first failure.
bool ReleaseMediumLocks(Win32::HANDLE vwin32, uint32_t drive)
{
    constexpr uint32_t kMediumLock = 0x0848;
    constexpr uint8_t kUnlock = 1;
    constexpr uint8_t kStatus = 2;
    constexpr uint32_t kNotLocked = 0xB0;
    constexpr uint32_t kNotSupported = 0x01;
    QvtMediumLockParams params{kStatus, 0};
    // The token over params is made once, so setting operation to kUnlock before each call reuses
    // the same block.
    const CUserPointerToken paramsToken(&params, sizeof params);
    DIOC_REGISTERS registers;
    // A failed status query is still accepted when EAX holds kNotLocked or kNotSupported; the loop
    // then runs params.lockCount times.
    if (!DosIoctl(vwin32, drive, kMediumLock, paramsToken.Token(), registers) &&
        registers.reg_EAX != kNotLocked && registers.reg_EAX != kNotSupported)
        return false;
    const uint8_t locks = params.lockCount;
    for (uint8_t i = 0; i < locks; ++i) {
        params.operation = kUnlock;
        if (!DosIoctl(vwin32, drive, kMediumLock, paramsToken.Token(), registers))
            return false;
    }
    return true;
}

CErrorState EjectVolume9x(char driveLetter)
{
    if (!IsDriveLetter(driveLetter))
        return EjectFailed();
    // The drive number counts from 1: 'd' upper-cases to 'D' (68), and 68 - 64 gives 4.
    const uint32_t drive = static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(driveLetter)) - 64);
    const Win32::HANDLE vwin32 =
        Win32::CreateFileA(kVwin32DevicePath, 0, 0, nullptr, Win32::OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (vwin32 == Win32::INVALID_HANDLE_VALUE)
        return EjectFailed();

    constexpr uint32_t kLockVolume = 0x484A;
    constexpr uint32_t kLockVolumeOld = 0x084A;
    constexpr uint32_t kUnlockVolume = 0x486A;
    constexpr uint32_t kUnlockVolumeOld = 0x086A;
    constexpr uint32_t kEjectMedium = 0x0849;
    constexpr uint32_t kLockLevel0 = 0;
    constexpr uint32_t kPermissions = 0;
    DIOC_REGISTERS registers;
    // The lock level goes in bits 8 to 15 of EBX and the drive in the low byte, so at level 0 the
    // value is just the drive number.
    const uint32_t lockTarget = kLockLevel0 << 8 | drive;
    // The newer lock code is tried first, and the older one only if that fails; the unlock below
    // follows the same order.
    const bool locked = DosIoctl(vwin32, lockTarget, kLockVolume, kPermissions, registers) ||
                        DosIoctl(vwin32, lockTarget, kLockVolumeOld, kPermissions, registers);
    // Medium locks are released and the eject sent only after the volume lock succeeds, and each
    // step needs the one before it to succeed.
    const bool ejected =
        locked && ReleaseMediumLocks(vwin32, drive) && DosIoctl(vwin32, drive, kEjectMedium, 0, registers);
    if (locked && !DosIoctl(vwin32, drive, kUnlockVolume, 0, registers))
        DosIoctl(vwin32, drive, kUnlockVolumeOld, 0, registers);
    Win32::CloseHandle(vwin32);
    // Failures on this path carry no system error code, unlike the NT path.
    return ejected ? CErrorState() : EjectFailed();
}

} // namespace

CErrorState QvtEjectDrive(char driveLetter, bool force)
{
    if (IsWindowsNT())
        return EjectVolumeNT(driveLetter, force);
    return EjectVolume9x(driveLetter);
}

CErrorState QvtLoadDrive(IWnAspi32* aspi, QvtAspiAddress* device)
{
    QVT_ASSERT(aspi && device);
    // The load is sent as the start/stop command with eject 0; the drive-letter byte of the
    // address is not used.
    return QvtCdLoadEject(aspi, *device, 0);
}

} // namespace Qvt
