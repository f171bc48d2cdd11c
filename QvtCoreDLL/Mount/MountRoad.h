// The mount road and the unmount road: turning an image path into a mounted
// virtual unit, and taking units' images away again. A mount follows its
// plan (MountPlan.h), unlocks the plan's user (asking for the passphrase,
// three tries), and sends the mount info with the key; a unit that already
// holds an image is unmounted first. An unmount ejects each unit's volume
// through its drive letter and the unit's medium through the driver,
// offering a retry (optionally forced) when that fails, then sends the
// unmount command.
//
// The road asks its user through IMountQuestions (the forms answer in
// MountDialogs.h) and reaches the machine beside the driver through
// IMountHost: the pause, the volume's eject, the shell. The exports pass
// the real ones; tests pass their own.
//
// Everything runs on the calling thread. Each driver command is sent while
// holding the driver mutex, taken and released around that one command and
// never across a question or the pause.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "QvtCoreDLL/ImageWrite/ImageFileCompression.h"
#include "QvtCoreDLL/Mount/MountPlan.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {

class CQvtDeviceMountInfo;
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

// What the road asks its user.
class IMountQuestions {
public:
    // The passphrase, with the plan's read-only rules (the box, the forced
    // choice, the hint): its bytes into `passphrase` (at most `capacity`),
    // their count to `length`, the read-only choice to `readOnly`.
    // Cancelled: -99987.
    virtual CErrorState AskPassphrase(const SReadOnlyRules& rules, char* passphrase, uint32_t capacity,
                                      uint32_t& length, bool& readOnly) = 0;
    // A wrong passphrase, told before the next try.
    virtual void TellWrongPassphrase(const CErrorState& error) = 0;
    // After a failed eject pass: success when the user tries again, with
    // `force` as they chose it; -99987 otherwise.
    virtual CErrorState AskTryAgainWithForce(const CErrorState& lastError, bool& force) = 0;

protected:
    ~IMountQuestions() = default;
};

// The machine beside the driver.
class IMountHost {
public:
    // The pause after unmounting a unit's old image.
    virtual void Pause(uint32_t milliseconds) = 0;
    // The volume step of an eject: lock, dismount and eject through the
    // drive letter.
    virtual CErrorState EjectDrive(char driveLetter, bool force) = 0;
    // Tells the shell that the drive was ejected or mounted.
    virtual void RefreshDrive(char driveLetter, EShellDriveEvent event) = 0;

protected:
    ~IMountHost() = default;
};

// The real machine: a sleep, QvtEjectDrive and RefreshDriveInShell.
class CSystemMountHost final : public IMountHost {
public:
    void Pause(uint32_t milliseconds) override;
    CErrorState EjectDrive(char driveLetter, bool force) override;
    void RefreshDrive(char driveLetter, EShellDriveEvent event) override;
};

class CMountRoad {
public:
    CMountRoad(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, IMountQuestions& questions, IMountHost& host);

    // QvtMountImage: mounts the image at `imageName` (".QVT" or ".ISO") on
    // the unit `*unit`. `publicKeys` unlocks public-key users (may be null
    // when the image has none); `useThisUser`, when given, is the user to
    // unlock instead of the control file's first usable one. Failures are
    // returned, never shown; only the first two wrong passphrases are told
    // between tries.
    CErrorState Mount(const QvtUnitAddress* unit, const char* imageName, IPublicKeyLibrary* publicKeys,
                      CQvtUser* useThisUser);

    // QvtUnmountDevices: ejects the unit (or every unit for kQvtAllUnits)
    // as Eject does, then sends the unmount command.
    CErrorState Unmount(const QvtUnitAddress* unit);

    // QvtEjectDevices: eject passes over the unit or every unit until one
    // succeeds; after a failed pass the user decides whether to try again
    // (with force when they choose it). Cancelled: -99987.
    CErrorState Eject(const QvtUnitAddress* unit);

    // The driver's half of a mount: unmounts the unit's current image and
    // pauses, sends the mount command, tells the shell.
    CErrorState MountOnDevice(QvtUnitAddress unit, const uint8_t* mountInfo, uint32_t sizeMountInfo,
                              const uint8_t* key, uint32_t keyLength);
    // One eject pass over the unit, or every listed unit, in order; the
    // first failure ends it. A unit without a drive letter has no volume to
    // eject, and gets the driver's eject only while it holds an image.
    CErrorState EjectUnits(QvtUnitAddress unit, bool force);

private:
    IQvtDriverAPI* mDriverAPI;
    Win32::HANDLE mAccessMutex;
    IMountQuestions& mQuestions;
    IMountHost& mHost;
};

// QvtCheckDriverVersion: asks the driver its interface version (stored in
// *version when that is given); -99929 for any answer but
// kExpectedDriverVersion.
CErrorState CheckDriverVersion(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, uint32_t* version);

// The unit's image-attached flag and drive letter (0 for none), from
// QueryDevice under the mutex; for a unit without a drive letter (-99989)
// too, as the driver reports them.
CErrorState QueryUnit(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, QvtUnitAddress unit,
                      bool& imageAttached, char& driveLetter);

// Before Windows XP: tells the shell that the root folder of `driveLetter`
// changed after an eject or a mount. False for another event.
bool RefreshDriveInShell(char driveLetter, uint32_t event);

} // namespace Core
} // namespace Qvt
