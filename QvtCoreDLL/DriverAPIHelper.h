// The mount road and the unmount road: turning an image path into a mounted
// virtual unit, and taking units' images away again. A mount reads the
// image, checks its data files and the read-only rules, unlocks its user
// (asking for the passphrase, three tries), serialises the mount info and
// sends it with the key; a unit that already holds an image is unmounted
// first. An unmount ejects each unit's volume through its drive letter and
// the unit's medium through the driver, offering a retry (optionally
// forced) when that fails, then sends the unmount command.
//
// Everything runs on the calling thread. Each driver command is sent while
// holding the driver mutex, taken and released around that one command and
// never across a dialog or the pause.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Platform/Win32/Win32Types.h"
#include "QvtCoreDLL/ImageFileCompression.h"
#include "Shared/Common/ErrorState.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {

class CQvtDeviceMountInfo;
class CQvtFileInfo;
class CQvtUser;
class IPublicKeyLibrary;
class IQvtDriverAPI;

namespace Core {

// The pause between unmounting a unit's old image and mounting the new one.
inline constexpr uint32_t kRemountPauseMilliseconds = 3000;
// The driver interface version this library speaks.
inline constexpr uint32_t kExpectedDriverVersion = 0x01000000;
// How many units an eject pass over every unit lists.
inline constexpr uint32_t kEjectListCapacity = 26;

// The events RefreshDriveInShell tells the shell about.
enum EShellDriveEvent : uint32_t {
    eShellDriveEvent_Ejected = 0,
    eShellDriveEvent_Mounted = 1,
};

// The read-only hints the passphrase prompt shows.
inline constexpr const char* kReadOnlyUserHint = "提示：您的权限只能以只读方式打开镜像";
inline constexpr const char* kReadOnlyFileHint = "镜像文件具有只读属性，故只读方式装载";

// QvtMountImage: mounts the image at `imageName` (".QVT" or ".ISO") on the
// unit `*unit`. `publicKeys` unlocks public-key users (may be null when the
// image has none); `useThisUser`, when given, is the user to unlock instead
// of the control file's first usable one. Failures are returned, never
// shown; only the first two wrong passphrases are shown between tries.
CErrorState MountImage(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, const QvtUnitAddress* unit,
                       const char* imageName, IPublicKeyLibrary* publicKeys, CQvtUser* useThisUser);

// QvtUnmountDevices: ejects the unit (or every unit for kQvtAllUnits) as
// EjectDevices does, then sends the unmount command.
CErrorState UnmountDevices(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, const QvtUnitAddress* unit);

// QvtEjectDevices: eject passes over the unit or every unit until one
// succeeds; after a failed pass the retry dialog decides whether to try
// again (with force when its box is ticked). Cancelled: -99987.
CErrorState EjectDevices(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, const QvtUnitAddress* unit);

// QvtCheckDriverVersion: asks the driver its interface version (stored in
// *version when that is given); -99929 for any answer but
// kExpectedDriverVersion.
CErrorState CheckDriverVersion(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, uint32_t* version);

// ---- The steps, for the exports above and their tests ----------------------

// Makes the mount info's data-file paths absolute against `imageName` and
// checks each data file (a memory disk has none): -99914 for the first
// that is missing or whose size differs from its record.
CErrorState CheckDataFiles(const char* imageName, CQvtDeviceMountInfo* deviceMountInfo);
// Whether the record's file exists and has exactly the record's length.
bool CheckDataFile(CQvtFileInfo* fileInfo);

// What the read-only rules decide for a mount.
struct SReadOnlyRules {
    bool forceReadOnly = false;   // mount read-only whatever the user ticks
    bool showReadOnlyBox = false; // the prompt offers the read-only box
    bool needsUnlock = false;     // the mount info names a cipher: ask for the passphrase
    std::string hint;             // the prompt's hint (UTF-8), empty for none
};
// A CD image is always read-only; a file disk is when its user may only
// read or one of its files has the read-only attribute; the box is offered
// only for an encrypted file disk whose user may write. A memory disk
// needs no unlock. An encrypted file disk needs its user.
SReadOnlyRules ApplyReadOnlyRules(const CQvtDeviceMountInfo* deviceMountInfo, const CQvtUser* useThisUser);
// The read-only attribute test: a file disk whose control file or one of
// whose data files carries it is forced read-only, with its hint.
void CheckImageFilesReadOnly(const CQvtDeviceMountInfo& deviceMountInfo, bool& forceReadOnly, std::string& hint);

// The unit's image-attached flag and drive letter (0 for none), from
// QueryDevice under the mutex; for a unit without a drive letter (-99989)
// too, as the driver reports them.
CErrorState QueryUnit(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, QvtUnitAddress unit,
                      bool& imageAttached, char& driveLetter);
// The driver's half of a mount: unmounts the unit's current image and
// pauses, sends the mount command, tells the shell.
CErrorState MountOnDevice(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, QvtUnitAddress unit,
                          const uint8_t* mountInfo, uint32_t sizeMountInfo, const uint8_t* key, uint32_t keyLength);
// One eject pass over the unit, or every listed unit, in order; the first
// failure ends it. A unit without a drive letter has no volume to eject,
// and gets the driver's eject only while it holds an image.
CErrorState EjectUnits(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, QvtUnitAddress unit, bool force);
// The retry dialog for `lastError`: success when the user tries again, with
// `force` set to the dialog's box; -99987 otherwise. A failure without a
// program code shows the text of -99910 and the system error in decimal;
// -99995 without an application.
CErrorState AskTryAgainWithForce(const CErrorState& lastError, bool& force);
// The text the retry dialog shows for `lastError` (UTF-8).
std::string TryAgainMessage(const CErrorState& lastError);
// Before Windows XP: tells the shell that the root folder of `driveLetter`
// changed after an eject or a mount. False for another event.
bool RefreshDriveInShell(char driveLetter, uint32_t event);

// ---- Seams -------------------------------------------------------------------

// The pause after unmounting a unit's old image; the default sleeps. Returns
// the function it replaces; an empty function restores the default.
using PauseFunction = std::function<void(uint32_t milliseconds)>;
PauseFunction SetRemountPauseForTesting(PauseFunction pause);

// The volume step of an eject (lock, dismount and eject through the drive
// letter); the default is QvtEjectDrive. Returns the function it replaces;
// an empty function restores the default.
using EjectDriveFunction = std::function<CErrorState(char driveLetter, bool force)>;
EjectDriveFunction SetEjectDriveForTesting(EjectDriveFunction ejectDrive);

} // namespace Core
} // namespace Qvt
