/*
 * Carries a mount, unmount or eject from the user's side down to the driver interface. MountImage
 * loads the mount info from a control file or the ISO file, checks the data files, and decides
 * read-only. It then unlocks the key with a prompt where needed, exports the mount info, and hands
 * both to MountOnDevice, which first unmounts any image already on the unit. Every driver
 * interface call is made while holding the access mutex, which is taken per call and released
 * before forms, pauses and shell notices. Ejects loop through a retry form that can turn on force,
 * and Pause and EjectDrive go through replaceable functions for tests.
 */
#include "QvtCoreDLL/DriverAPIHelper.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "Platform/Ui/Synchronize.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/ShellApi.h"
#include "QvtCoreDLL/CoreDialogs.h"
#include "QvtCoreDLL/DataFilePaths.h"
#include "QvtCoreDLL/DllApplication.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/PassphraseForm.h"
#include "QvtCoreDLL/PassphrasePrompt.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/QvtImageAnalyst.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "QvtCoreDLL/TryAgainWithForceForm.h"
#include "Shared/Common/ErrorTable.h"
#include "Shared/Common/QvtArray.h"
#include "Shared/Common/QvtAssert.h"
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
// The prompt is told 255 bytes of the 256-byte buffer, which is zeroed beforehand, so the last
// byte stays zero and ends the passphrase.
constexpr uint32_t kPassphrasePromptSize = 255;
constexpr uint32_t kKeyBufferSize = 255;
constexpr uint32_t kInitialMountInfoBufferSize = 3;
constexpr int kPassphraseTries = 3;

// One lock guards both test seams. Each use copies the function under the lock and calls it
// outside the lock, so replacing a seam does not race with a call that is already running.
std::mutex gSeamLock;
PauseFunction gPause;
EjectDriveFunction gEjectDrive;

void Pause(uint32_t milliseconds)
{
    PauseFunction pause;
    {
        std::lock_guard lock(gSeamLock);
        pause = gPause;
    }
    // Without a seam, the thread sleeps for the real time.
    if (pause)
        pause(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

CErrorState EjectDrive(char driveLetter, bool force)
{
    EjectDriveFunction ejectDrive;
    {
        std::lock_guard lock(gSeamLock);
        ejectDrive = gEjectDrive;
    }
    if (ejectDrive)
        return ejectDrive(driveLetter, force);
    CErrorState error;
    // QvtEjectDrive reports its result through the out parameter.
    QvtEjectDrive(&error, driveLetter, force);
    return error;
}

// The data files of a file disk or CD image; null for a memory disk.
CQvtFileInfoSet* DataFilesOf(CQvtDeviceMountInfo& deviceMountInfo)
{
    // The dynamic_cast decides the case: only file-device mount infos have data files or a cipher.
    // Any other kind gives null here and a cipher of 0 in CipherOf.
    auto* fileDevice = dynamic_cast<CQvtFileDeviceMountInfo*>(&deviceMountInfo);
    return fileDevice != nullptr ? &fileDevice->FileInfoSet() : nullptr;
}
const CQvtFileInfoSet* DataFilesOf(const CQvtDeviceMountInfo& deviceMountInfo)
{
    return DataFilesOf(const_cast<CQvtDeviceMountInfo&>(deviceMountInfo));
}

uint32_t CipherOf(const CQvtDeviceMountInfo& deviceMountInfo)
{
    const auto* fileDevice = dynamic_cast<const CQvtFileDeviceMountInfo*>(&deviceMountInfo);
    return fileDevice != nullptr ? fileDevice->CipherAlgorithm() : 0;
}

bool HasReadOnlyAttribute(const char* path)
{
    const Win32::DWORD attributes = Win32::GetFileAttributesA(path);
    // A path whose attributes cannot be read counts as not read-only.
    return attributes != Win32::INVALID_FILE_ATTRIBUTES && (attributes & Win32::FILE_ATTRIBUTE_READONLY) != 0;
}

// Asks for the passphrase and unlocks with it, up to three times while it
// is wrong; the first two wrong ones are shown. `passphrase` and `key` are
// the caller's buffers, zeroed before each prompt.
CErrorState UnlockWithPrompt(const CQvControlFile& controlFile, const SReadOnlyRules& rules,
                             IPublicKeyLibrary* publicKeys, CQvtUser* useThisUser, CArray<char>& passphrase,
                             CArray<uint8_t>& key, uint32_t& keyLength, bool& readOnlyChoice)
{
    const uint8_t keyInfo[kKeyInfoSize] = {};
    CErrorState error;
    for (int attempt = 1; attempt <= kPassphraseTries; ++attempt) {
        QVT_ASSERT(NULL != useThisUser);
        std::fill_n(passphrase.Data(), passphrase.Size(), '\0');
        uint32_t passphraseLength = 0;
        error = PromptPassphrase(passphrase.Data(), kPassphrasePromptSize, &passphraseLength, &readOnlyChoice,
                                 keyInfo, rules.showReadOnlyBox, rules.forceReadOnly, rules.hint.c_str());
        if (error.IsntError())
            error = UnlockUserToKeyExport(controlFile, passphrase.Data(), passphraseLength, key.Data(),
                                          kKeyBufferSize, &keyLength, publicKeys, useThisUser);
        // The passphrase is wiped right after the unlock, before any error box is shown.
        std::fill_n(passphrase.Data(), passphrase.Size(), '\0');
        // Any result other than a wrong passphrase ends the loop at once, and the caller gets the
        // error of the last attempt.
        if (error.ErrorCode() != eQvtError_WrongPassphrase || attempt == kPassphraseTries)
            break;
        ShowErrorBox(error.ErrorCode(), error.SystemError());
    }
    return error;
}

} // namespace

CErrorState MountImage(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, const QvtUnitAddress* unit,
                       const char* imageName, IPublicKeyLibrary* publicKeys, CQvtUser* useThisUser)
{
    QVT_ASSERT(driverAPI && (NULL != accessMutex));
    QVT_ASSERT(unit != nullptr && imageName != nullptr);

    // 1. The working state; every buffer is zero-filled when it is released.
    CArray<char> passphrase;
    CArray<uint8_t> key;
    CArray<uint8_t> mountInfoBytes;
    CErrorState error = passphrase.SetSize(kPassphraseBufferSize);
    // KeepFirstError keeps the first failure of the three allocations, so a single check covers
    // all of them.
    error.KeepFirstError(key.SetSize(kKeyBufferSize));
    error.KeepFirstError(mountInfoBytes.SetSize(kInitialMountInfoBufferSize));
    if (error.IsError())
        return error;
    std::fill_n(passphrase.Data(), passphrase.Size(), '\0');
    std::fill_n(key.Data(), key.Size(), uint8_t{0});
    uint32_t keyLength = 0;
    CQvtUser localUser;
    CQvControlFile controlFile;

    // 2. A control file is read whole, with its first usable user.
    const bool isControlFile = GetImageExtension(imageName) == EImageExtension::Qvt;
    if (isControlFile) {
        error = OpenControlFileForUser(imageName, controlFile, &localUser);
        if (error.IsError())
            return error;
        // A user passed in by the caller takes precedence, and the control file's user is used
        // only when none is given.
        if (useThisUser == nullptr)
            useThisUser = &localUser;
    }

    // 3. The mount info, from the control file or from the ISO file itself.
    std::unique_ptr<CQvtDeviceMountInfo> deviceMountInfo;
    // Only a control file that was read supplies the mount info; otherwise it is loaded from the
    // image file itself.
    error = controlFile.ControlFileRead() ? TakeMountInfo(imageName, controlFile, deviceMountInfo)
                                          : LoadImageMountInfo(imageName, deviceMountInfo);
    if (error.IsError())
        return error;
    QVT_ASSERT(NULL != deviceMountInfo.get());

    // 4 and 5. The data files, and what the read-only rules decide. A mount
    // info that names a cipher the main header does not has no user to
    // unlock and no key to send.
    error = CheckDataFiles(imageName, deviceMountInfo.get());
    if (error.IsError())
        return error;
    // A cipher in the mount info with none in the main header would leave no key to send, so the
    // image is refused as corrupt.
    if (isControlFile && controlFile.GetCipherAlgorithm() == 0 && CipherOf(*deviceMountInfo) != 0)
        return CErrorState(eQvtError_ImageCorrupt);
    const SReadOnlyRules rules = ApplyReadOnlyRules(deviceMountInfo.get(), useThisUser);

    // 6. The key. An image whose main header names a cipher but whose mount
    // info names none unlocks with the empty passphrase: a public-key user
    // still unlocks, a passphrase user fails as wrong.
    bool readOnlyChoice = false;
    // Images that are not control files, or that have no cipher in the main header, skip unlocking
    // and go to the driver with keyLength 0.
    if (isControlFile && controlFile.GetCipherAlgorithm() != 0) {
        if (!rules.needsUnlock)
            error = UnlockUserToKeyExport(controlFile, "", 0, key.Data(), kKeyBufferSize, &keyLength, publicKeys,
                                          useThisUser);
        else
            error = UnlockWithPrompt(controlFile, rules, publicKeys, useThisUser, passphrase, key, keyLength,
                                     readOnlyChoice);
        if (error.IsError())
            return error;
    }

    // 7. A file disk records how the driver opens it.
    if (deviceMountInfo->IsFileDiskImageType())
        static_cast<CQvtFileDiskMountInfo&>(*deviceMountInfo).SetReadOnly(readOnlyChoice || rules.forceReadOnly);

    // 8. The driver writes the files in place.
    error = ClearImageFilesCompression(*deviceMountInfo);
    if (error.IsError())
        return error;

    // 9. The mount info as the driver reads it. A control-file path the
    // record cannot hold whole would be cut, and the driver would open
    // another file: refused.
    if (!deviceMountInfo->ControlFilePathFits())
        return CErrorState(eQvtError_InvalidArgument);
    const uint32_t sizeMountInfo = deviceMountInfo->GetSizeForExport();
    error = mountInfoBytes.SetSize(sizeMountInfo);
    if (error.IsError())
        return error;
    uint32_t dummyLen = 0;
    error = deviceMountInfo->Export(mountInfoBytes.Data(), sizeMountInfo, dummyLen);
    // Export must fill exactly the size it asked for, so a short export trips the assert.
    QVT_ASSERT(error.IsError() || dummyLen == sizeMountInfo);
    if (error.IsError())
        return error;

    // 10. The driver's half.
    return MountOnDevice(driverAPI, accessMutex, *unit, mountInfoBytes.Data(), sizeMountInfo, key.Data(), keyLength);
}

CErrorState UnmountDevices(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, const QvtUnitAddress* unit)
{
    QVT_ASSERT(driverAPI && accessMutex);
    QVT_ASSERT(unit != nullptr);
    // The eject runs first, with its retry prompt and without the mutex held. The unmount then
    // follows under the mutex with a flag of 0.
    if (CErrorState error = EjectDevices(driverAPI, accessMutex, unit); error.IsError())
        return error;
    CSyncMutexHelper lock(accessMutex);
    if (lock.IsError())
        return lock;
    return driverAPI->Unmount(*unit, 0);
}

CErrorState EjectDevices(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, const QvtUnitAddress* unit)
{
    QVT_ASSERT(driverAPI && accessMutex);
    QVT_ASSERT(unit != nullptr);
    bool force = false;
    // Loops until the eject succeeds, and each retry may turn force on from the form. Any failure
    // of the form, including having no UI, ends the loop as eQvtError_Cancelled.
    for (;;) {
        const CErrorState error = EjectUnits(driverAPI, accessMutex, *unit, force);
        if (error.IsntError())
            return error;
        if (AskTryAgainWithForce(error, force).IsError())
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
    // The driver's answer is handed back even when it does not match, so the caller can see which
    // version answered.
    if (version != nullptr)
        *version = answer;
    return answer == kExpectedDriverVersion ? CErrorState() : CErrorState(eQvtError_DriverVersion);
}

CErrorState CheckDataFiles(const char* imageName, CQvtDeviceMountInfo* deviceMountInfo)
{
    QVT_ASSERT(imageName && deviceMountInfo);
    // Paths are made absolute before any check, and a memory disk has no files to check.
    if (CErrorState error = MakeDataFilePathsAbsolute(imageName, *deviceMountInfo); error.IsError())
        return error;
    if (deviceMountInfo->IsMemDiskImageType())
        return {};
    CQvtFileInfoSet* files = DataFilesOf(*deviceMountInfo);
    if (files == nullptr)
        return {};
    for (uint32_t i = 0; i < files->FileInfoCount(); ++i) {
        if (!CheckDataFile(&files->GetFileInfo(i)))
            return CErrorState(eQvtError_DataFileMissing);
    }
    return {};
}

bool CheckDataFile(CQvtFileInfo* fileInfo)
{
    QVT_ASSERT(fileInfo);
    if (Win32::GetFileAttributesA(fileInfo->Path()) == Win32::INVALID_FILE_ATTRIBUTES)
        return false;
    if (fileInfo->Open(kAnalystOpenFlags).IsError())
        return false;
    uint64_t size = 0;
    const bool sized = fileInfo->GetFileSize(&size).IsntError();
    const bool closed = fileInfo->Close().IsntError();
    // A data file passes only if it exists, opens, reports a size and closes, and the size equals
    // the file info's StreamLength.
    return sized && closed && size == fileInfo->StreamLength();
}

SReadOnlyRules ApplyReadOnlyRules(const CQvtDeviceMountInfo* deviceMountInfo, const CQvtUser* useThisUser)
{
    QVT_ASSERT(NULL != deviceMountInfo);
    SReadOnlyRules rules;
    // Only file disks can be writable, so every other type starts forced to read-only. A memory
    // disk returns at once with needsUnlock left at its default.
    rules.forceReadOnly = !deviceMountInfo->IsFileDiskImageType();
    if (deviceMountInfo->IsMemDiskImageType())
        return rules;
    rules.needsUnlock = CipherOf(*deviceMountInfo) != 0;
    // For an encrypted file disk, the read-only box is shown only to a user who may write. A
    // read-only user is forced to read-only and gets the user hint instead.
    if (deviceMountInfo->IsFileDiskImageType() && rules.needsUnlock) {
        QVT_ASSERT(NULL != useThisUser);
        rules.showReadOnlyBox = !useThisUser->IsReadOnly();
        if (useThisUser->IsReadOnly()) {
            rules.forceReadOnly = true;
            rules.hint = kReadOnlyUserHint;
        }
    }
    // Attribute checks run only while the image is still writable, so the user hint is never
    // replaced by the file hint.
    if (!rules.forceReadOnly)
        CheckImageFilesReadOnly(*deviceMountInfo, rules.forceReadOnly, rules.hint);
    return rules;
}

void CheckImageFilesReadOnly(const CQvtDeviceMountInfo& deviceMountInfo, bool& forceReadOnly, std::string& hint)
{
    // The value is recomputed from scratch. A file disk becomes read-only when the control file or
    // any data file has the read-only attribute, and the loop stops at the first one found.
    forceReadOnly = !deviceMountInfo.IsFileDiskImageType();
    if (deviceMountInfo.IsFileDiskImageType()) {
        forceReadOnly = HasReadOnlyAttribute(deviceMountInfo.ControlFilePath());
        if (const CQvtFileInfoSet* files = DataFilesOf(deviceMountInfo)) {
            for (uint32_t i = 0; !forceReadOnly && i < files->FileInfoCount(); ++i)
                forceReadOnly = HasReadOnlyAttribute(files->GetFileInfo(i).Path());
        }
    }
    if (forceReadOnly)
        hint = kReadOnlyFileHint;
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

CErrorState MountOnDevice(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, QvtUnitAddress unit,
                          const uint8_t* mountInfo, uint32_t sizeMountInfo, const uint8_t* key, uint32_t keyLength)
{
    QVT_ASSERT(driverAPI && (NULL != accessMutex));
    QVT_ASSERT(mountInfo && (sizeMountInfo > 0));
    bool imageAttached = false;
    char driveLetter = 0;
    if (CErrorState error = QueryUnit(driverAPI, accessMutex, unit, imageAttached, driveLetter); error.IsError())
        return error;
    // An attached image is ejected and unmounted first, then the code pauses before mounting; the
    // mutex is released between these steps.
    if (imageAttached) {
        if (CErrorState error = UnmountDevices(driverAPI, accessMutex, &unit); error.IsError())
            return error;
        Pause(kRemountPauseMilliseconds);
    }
    CErrorState error;
    {
        CSyncMutexHelper lock(accessMutex);
        if (lock.IsError())
            return lock;
        error = driverAPI->Mount(unit, key, keyLength, mountInfo, sizeMountInfo);
    }
    if (error.IsntError())
        (void)RefreshDriveInShell(driveLetter, eShellDriveEvent_Mounted);
    return error;
}

CErrorState EjectUnits(IQvtDriverAPI* driverAPI, Win32::HANDLE accessMutex, QvtUnitAddress unit, bool force)
{
    // A single unit forms a list of one. For kQvtAllUnits the driver's list replaces it, and the
    // count is clamped to the array's capacity, so a larger count reported by the driver cannot
    // overrun the array.
    QvtUnitAddress units[kEjectListCapacity] = {unit};
    uint32_t count = 1;
    if (unit == kQvtAllUnits) {
        CSyncMutexHelper lock(accessMutex);
        if (lock.IsError())
            return lock;
        QvtDeviceListEntry entries[kEjectListCapacity] = {};
        if (CErrorState error = driverAPI->ListDevices(entries, kEjectListCapacity, &count); error.IsError())
            return error;
        count = std::min(count, kEjectListCapacity);
        for (uint32_t i = 0; i < count; ++i)
            units[i] = LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress);
    }
    for (uint32_t i = 0; i < count; ++i) {
        bool imageAttached = false;
        char driveLetter = 0;
        CErrorState error = QueryUnit(driverAPI, accessMutex, units[i], imageAttached, driveLetter);
        // Without a drive letter no volume of the unit can be open, and the
        // driver's eject, which asks the system to eject the drive, fails
        // for it unless forced: it is sent only while there is an image to
        // let go of, so that an empty unit never holds up the pass.
        const bool hasLetter = error.ErrorCode() != eQvtError_DriverObject;
        if (!hasLetter)
            error.ClearError();
        if (error.IsntError() && hasLetter)
            error = EjectDrive(driveLetter, force);
        // The three cases are: with a letter, the system eject runs and then the driver eject;
        // without a letter but with an image, only the driver eject runs; with neither, nothing is
        // sent. The first error stops the pass and leaves later units untouched.
        if (error.IsntError() && (hasLetter || imageAttached)) {
            CSyncMutexHelper lock(accessMutex);
            error = lock.IsError() ? CErrorState(lock) : driverAPI->Eject(units[i], force ? 1 : 0);
        }
        if (error.IsError())
            return error;
        if (hasLetter)
            (void)RefreshDriveInShell(driveLetter, eShellDriveEvent_Ejected);
    }
    return {};
}

std::string TryAgainMessage(const CErrorState& lastError)
{
    char text[512];
    if (!lastError.HaveQvtError()) {
        (void)ErrorText(eQvtError_Unknown, sizeof text, text);
        // Without a Qvt code, the unknown-error text is followed by the system error in brackets,
        // for example "... (1234)".
        return std::string(text) + " (" + std::to_string(lastError.SystemError()) + ")";
    }
    (void)ErrorText(lastError.ErrorCode(), sizeof text, text);
    return text;
}

CErrorState AskTryAgainWithForce(const CErrorState& lastError, bool& force)
{
    // A plain cancel, meaning the cancel code with no system error, must not reach the form.
    QVT_ASSERT(lastError.IsError() && !(lastError.IsCancelError() && lastError.SystemError() == 0));
    // Without forms the request is refused, and EjectDevices turns this into eQvtError_Cancelled.
    if (!CanShowForms())
        return CErrorState(eQvtError_FeatureUnavailable);
    CErrorState result(eQvtError_Cancelled);
    Ui::Synchronize([&] {
        TfrmTryAgainWithForce form;
        form.SetMessage(QString::fromUtf8(TryAgainMessage(lastError)));
        // Only Retry clears the cancelled result and reads the force box; any other way of closing
        // the form leaves eQvtError_Cancelled.
        if (form.ShowModal() == Ui::mrRetry) {
            force = form.TryAgainWithForce();
            result.ClearError();
        }
    });
    return result;
}

bool RefreshDriveInShell(char driveLetter, uint32_t event)
{
    // On XP and later nothing is sent and success is reported. Earlier systems get SHCNE_UPDATEDIR
    // for the drive's root, for example "E:\" for 'E'.
    if (IsWindowsXPOrLater())
        return true;
    if (event != eShellDriveEvent_Ejected && event != eShellDriveEvent_Mounted)
        return false;
    const char root[] = {driveLetter, ':', '\\', '\0'};
    Win32::SHChangeNotify(Win32::SHCNE_UPDATEDIR, Win32::SHCNF_PATHA, root, root);
    return true;
}

PauseFunction SetRemountPauseForTesting(PauseFunction pause)
{
    std::lock_guard lock(gSeamLock);
    // Returns the previous function so a test can restore it.
    return std::exchange(gPause, std::move(pause));
}

EjectDriveFunction SetEjectDriveForTesting(EjectDriveFunction ejectDrive)
{
    std::lock_guard lock(gSeamLock);
    return std::exchange(gEjectDrive, std::move(ejectDrive));
}

} // namespace Qvt::Core
