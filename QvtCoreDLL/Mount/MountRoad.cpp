#include "QvtCoreDLL/Mount/MountRoad.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Base/QvtArray.h"
#include "Base/QvtAssert.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/ShellApi.h"
#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "Shared/Common/WindowsVersion.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileInfo.h"
#include "Shared/Image/QvtUser.h"

namespace Qvt::Core {
namespace {

// The mount's working buffers: the passphrase the prompt fills (it is told
// one byte less), the key export and the serialised mount info, which
// starts small and grows to the mount info's size.
constexpr uint32_t kPassphraseBufferSize = 256;
constexpr uint32_t kPassphrasePromptSize = 255;
constexpr uint32_t kKeyBufferSize = 255;
constexpr uint32_t kInitialMountInfoBufferSize = 3;
constexpr int kPassphraseTries = 3;

// Asks for the passphrase and unlocks with it, up to three times while it
// is wrong; the first two wrong ones are told. `passphrase` and `key` are
// the caller's buffers, zeroed before each question.
CErrorState UnlockWithQuestions(IMountQuestions& questions, const CMountPlan& plan, IPublicKeyLibrary* publicKeys,
                                CArray<char>& passphrase, CArray<uint8_t>& key, uint32_t& keyLength,
                                bool& readOnlyChoice)
{
    CErrorState error;
    for (int attempt = 1; attempt <= kPassphraseTries; ++attempt) {
        QVT_ASSERT(NULL != plan.User());
        std::fill_n(passphrase.Data(), passphrase.Size(), '\0');
        uint32_t passphraseLength = 0;
        error = questions.AskPassphrase(plan.Rules(), passphrase.Data(), kPassphrasePromptSize, passphraseLength,
                                        readOnlyChoice);
        if (error.IsntError())
            error = UnlockUserToKeyExport(plan.ControlFile(), passphrase.Data(), passphraseLength, key.Data(),
                                          kKeyBufferSize, &keyLength, publicKeys, plan.User());
        std::fill_n(passphrase.Data(), passphrase.Size(), '\0');
        if (error.ErrorCode() != eQvtError_WrongPassphrase || attempt == kPassphraseTries)
            break;
        questions.TellWrongPassphrase(error);
    }
    return error;
}

} // namespace

void CSystemMountHost::Pause(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

CErrorState CSystemMountHost::EjectDrive(char driveLetter, bool force)
{
    CErrorState error;
    QvtEjectDrive(&error, driveLetter, force);
    return error;
}

void CSystemMountHost::RefreshDrive(char driveLetter, EShellDriveEvent event)
{
    static_cast<void>(RefreshDriveInShell(driveLetter, event));
}

CMountRoad::CMountRoad(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, IMountQuestions& questions,
                       IMountHost& host)
    : mDriverAPI(driverAPI), mAccessMutex(accessMutex), mQuestions(questions), mHost(host)
{
    QVT_ASSERT(driverAPI && (NULL != accessMutex));
}

CErrorState CMountRoad::Mount(const QvtUnitAddress* unit, const char* imageName, IPublicKeyLibrary* publicKeys,
                              CQvtUser* useThisUser)
{
    QVT_ASSERT(unit != nullptr && imageName != nullptr);

    // 1. The working state; every buffer is zero-filled when it is released.
    CArray<char> passphrase;
    CArray<uint8_t> key;
    CArray<uint8_t> mountInfoBytes;
    CErrorState error = passphrase.SetSize(kPassphraseBufferSize);
    error.KeepFirstError(key.SetSize(kKeyBufferSize));
    error.KeepFirstError(mountInfoBytes.SetSize(kInitialMountInfoBufferSize));
    if (error.IsError())
        return error;
    std::fill_n(passphrase.Data(), passphrase.Size(), '\0');
    std::fill_n(key.Data(), key.Size(), uint8_t{0});
    uint32_t keyLength = 0;

    // 2. The image read once: its user, its mount info, its data files and
    // the read-only rules.
    CMountPlan plan;
    if (error = plan.Make(imageName, useThisUser); error.IsError())
        return error;

    // 3. The key. An image whose main header names a cipher but whose mount
    // info names none unlocks with the empty passphrase: a public-key user
    // still unlocks, a passphrase user fails as wrong.
    bool readOnlyChoice = false;
    if (plan.NeedsKey()) {
        if (!plan.Rules().needsUnlock)
            error = UnlockUserToKeyExport(plan.ControlFile(), "", 0, key.Data(), kKeyBufferSize, &keyLength,
                                          publicKeys, plan.User());
        else
            error = UnlockWithQuestions(mQuestions, plan, publicKeys, passphrase, key, keyLength, readOnlyChoice);
        if (error.IsError())
            return error;
    }

    // 4. The driver writes the files in place.
    if (error = ClearImageFilesCompression(plan.DeviceMountInfo()); error.IsError())
        return error;

    // 5. The mount info as the driver reads it, and the driver's half.
    if (error = plan.MountInfoBytes(readOnlyChoice, mountInfoBytes); error.IsError())
        return error;
    return MountOnDevice(*unit, mountInfoBytes.Data(), mountInfoBytes.Size(), key.Data(), keyLength);
}

CErrorState CMountRoad::Unmount(const QvtUnitAddress* unit)
{
    QVT_ASSERT(unit != nullptr);
    if (CErrorState error = Eject(unit); error.IsError())
        return error;
    CSyncMutexHelper lock(mAccessMutex);
    if (lock.IsError())
        return lock;
    return mDriverAPI->Unmount(*unit, 0);
}

CErrorState CMountRoad::Eject(const QvtUnitAddress* unit)
{
    QVT_ASSERT(unit != nullptr);
    bool force = false;
    for (;;) {
        const CErrorState error = EjectUnits(*unit, force);
        if (error.IsntError())
            return error;
        if (mQuestions.AskTryAgainWithForce(error, force).IsError())
            return CErrorState(eQvtError_Cancelled);
    }
}

CErrorState CheckDriverVersion(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, uint32_t* version)
{
    QVT_ASSERT(driverAPI && accessMutex);
    CSyncMutexHelper lock(accessMutex);
    if (lock.IsError())
        return lock;
    uint32_t answer = 0;
    if (CErrorState error = driverAPI->GetVersion(&answer); error.IsError())
        return error;
    if (version != nullptr)
        *version = answer;
    return answer == kExpectedDriverVersion ? CErrorState() : CErrorState(eQvtError_DriverVersion);
}

CErrorState QueryUnit(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, QvtUnitAddress unit,
                      bool& imageAttached, char& driveLetter)
{
    CSyncMutexHelper lock(accessMutex);
    if (lock.IsError())
        return lock;
    QvtDeviceInfo info{};
    const CErrorState error = driverAPI->QueryDevice(unit, &info);
    // The driver fills in the record of a unit without a drive letter too.
    if (error.IsntError() || error.ErrorCode() == eQvtError_DriverObject) {
        imageAttached = info.bytes[QvtDeviceInfo::kImageAttached] != 0;
        driveLetter = static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]);
    }
    return error;
}

CErrorState CMountRoad::MountOnDevice(QvtUnitAddress unit, const uint8_t* mountInfo, uint32_t sizeMountInfo,
                                      const uint8_t* key, uint32_t keyLength)
{
    QVT_ASSERT(mountInfo && (sizeMountInfo > 0));
    bool imageAttached = false;
    char driveLetter = 0;
    if (CErrorState error = QueryUnit(mDriverAPI, mAccessMutex, unit, imageAttached, driveLetter); error.IsError())
        return error;
    if (imageAttached) {
        if (CErrorState error = Unmount(&unit); error.IsError())
            return error;
        mHost.Pause(kRemountPauseMilliseconds);
    }
    CErrorState error;
    {
        CSyncMutexHelper lock(mAccessMutex);
        if (lock.IsError())
            return lock;
        error = mDriverAPI->Mount(unit, key, keyLength, mountInfo, sizeMountInfo);
    }
    if (error.IsntError())
        mHost.RefreshDrive(driveLetter, eShellDriveEvent_Mounted);
    return error;
}

CErrorState CMountRoad::EjectUnits(QvtUnitAddress unit, bool force)
{
    QvtUnitAddress units[kEjectListCapacity] = {unit};
    uint32_t count = 1;
    if (unit == kQvtAllUnits) {
        CSyncMutexHelper lock(mAccessMutex);
        if (lock.IsError())
            return lock;
        QvtDeviceListEntry entries[kEjectListCapacity] = {};
        if (CErrorState error = mDriverAPI->ListDevices(entries, kEjectListCapacity, &count); error.IsError())
            return error;
        count = std::min(count, kEjectListCapacity);
        for (uint32_t i = 0; i < count; ++i)
            units[i] = LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress);
    }
    for (uint32_t i = 0; i < count; ++i) {
        bool imageAttached = false;
        char driveLetter = 0;
        CErrorState error = QueryUnit(mDriverAPI, mAccessMutex, units[i], imageAttached, driveLetter);
        // Without a drive letter no volume of the unit can be open, and the
        // driver's eject, which asks the system to eject the drive, fails
        // for it unless forced: it is sent only while there is an image to
        // let go of, so that an empty unit never holds up the pass.
        const bool hasLetter = error.ErrorCode() != eQvtError_DriverObject;
        if (!hasLetter)
            error.ClearError();
        if (error.IsntError() && hasLetter)
            error = mHost.EjectDrive(driveLetter, force);
        if (error.IsntError() && (hasLetter || imageAttached)) {
            CSyncMutexHelper lock(mAccessMutex);
            error = lock.IsError() ? CErrorState(lock) : mDriverAPI->Eject(units[i], force ? 1 : 0);
        }
        if (error.IsError())
            return error;
        if (hasLetter)
            mHost.RefreshDrive(driveLetter, eShellDriveEvent_Ejected);
    }
    return {};
}

bool RefreshDriveInShell(char driveLetter, uint32_t event)
{
    if (IsWindowsXPOrLater())
        return true;
    if (event != eShellDriveEvent_Ejected && event != eShellDriveEvent_Mounted)
        return false;
    const char root[] = {driveLetter, ':', '\\', '\0'};
    Win32::SHChangeNotify(Win32::SHCNE_UPDATEDIR, Win32::SHCNF_PATHA, root, root);
    return true;
}

} // namespace Qvt::Core
