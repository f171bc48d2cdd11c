/*
 * Builds everything a mount needs from an image name, in the order Make runs it: a control file
 * (Qvt extension) is opened with a user, the mount info comes from that file or from the image,
 * the data files are checked, and the read-only rules are worked out. Make fills the shared
 * members (control file, local user, mount info, rules, user) that NeedsKey and MountInfoBytes
 * later read, so it must succeed first. MountInfoBytes then writes the final read-only choice into
 * a file disk's info and exports it as a byte buffer sized exactly to fit.
 */
#include "QvtCoreDLL/MountPlan.h"

#include "Base/QvtAssert.h"
#include "Platform/Win32/FileApi.h"
#include "QvtCoreDLL/DataFilePaths.h"
#include "QvtCoreDLL/QvtImageAnalyst.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileInfo.h"

namespace Qvt::Core {
namespace {

// Only a file device's mount info carries a data file set; any other type gives null, which
// callers treat as no files to check.
CQvtFileInfoSet* DataFilesOf(CQvtDeviceMountInfo& deviceMountInfo)
{
    auto* fileDevice = dynamic_cast<CQvtFileDeviceMountInfo*>(&deviceMountInfo);
    return fileDevice != nullptr ? &fileDevice->FileInfoSet() : nullptr;
}

// Any type other than a file device reports 0, so ApplyReadOnlyRules never asks it for an unlock.
uint32_t CipherOf(const CQvtDeviceMountInfo& deviceMountInfo)
{
    const auto* fileDevice = dynamic_cast<const CQvtFileDeviceMountInfo*>(&deviceMountInfo);
    return fileDevice != nullptr ? fileDevice->CipherAlgorithm() : 0;
}

// A path whose attributes cannot be read counts as not read-only, so a missing file never forces
// read-only here.
bool HasReadOnlyAttribute(const char* path)
{
    const Win32::DWORD attributes = Win32::GetFileAttributesA(path);
    return attributes != Win32::INVALID_FILE_ATTRIBUTES && (attributes & Win32::FILE_ATTRIBUTE_READONLY) != 0;
}

} // namespace

CMountPlan::CMountPlan() = default;
CMountPlan::~CMountPlan() = default;

CErrorState CMountPlan::Make(const char* imageName, CQvtUser* useThisUser)
{
    QVT_ASSERT(imageName != nullptr);
    // The caller's user wins; the control file's own user is used only when none is given.
    mUser = useThisUser;

    // A control file is read whole, with its first usable user.
    const bool isControlFile = GetImageExtension(imageName) == EImageExtension::Qvt;
    if (isControlFile) {
        if (CErrorState error = OpenControlFileForUser(imageName, mControlFile, &mLocalUser); error.IsError())
            return error;
        // mLocalUser is a member, so this pointer stays valid as long as the plan does.
        if (mUser == nullptr)
            mUser = &mLocalUser;
    }

    // The mount info, from the control file or from the ISO file itself.
    CErrorState error = mControlFile.ControlFileRead() ? TakeMountInfo(imageName, mControlFile, mDeviceMountInfo)
                                                       : LoadImageMountInfo(imageName, mDeviceMountInfo);
    if (error.IsError())
        return error;
    QVT_ASSERT(NULL != mDeviceMountInfo.get());

    // The data files, and what the read-only rules decide. A mount info that
    // names a cipher the main header does not has no user to unlock and no
    // key to send.
    if (error = CheckDataFiles(imageName, mDeviceMountInfo.get()); error.IsError())
        return error;
    // Only a control file has a main header cipher to compare; an image loaded directly skips this
    // check.
    if (isControlFile && mControlFile.GetCipherAlgorithm() == 0 && CipherOf(*mDeviceMountInfo) != 0)
        return CErrorState(eQvtError_ImageCorrupt);
    // Runs after CheckDataFiles has made the data file paths absolute, because the read-only scan
    // reads those paths' attributes.
    mRules = ApplyReadOnlyRules(mDeviceMountInfo.get(), mUser);
    return {};
}

// An image loaded without a control file never needs a key, whatever its mount info says.
bool CMountPlan::NeedsKey() const
{
    return mControlFile.ControlFileRead() && mControlFile.GetCipherAlgorithm() != 0;
}

CErrorState CMountPlan::MountInfoBytes(bool readOnly, CArray<uint8_t>& bytes)
{
    QVT_ASSERT(NULL != mDeviceMountInfo.get());
    // A file disk records how the driver opens it.
    if (mDeviceMountInfo->IsFileDiskImageType())
        static_cast<CQvtFileDiskMountInfo&>(*mDeviceMountInfo).SetReadOnly(readOnly || mRules.forceReadOnly);
    // An over-long control file path is refused before any buffer is allocated.
    if (!mDeviceMountInfo->ControlFilePathFits())
        return CErrorState(eQvtError_InvalidArgument);
    const uint32_t size = mDeviceMountInfo->GetSizeForExport();
    CErrorState error = bytes.SetSize(size);
    if (error.IsError())
        return error;
    uint32_t used = 0;
    error = mDeviceMountInfo->Export(bytes.Data(), size, used);
    QVT_ASSERT(error.IsError() || used == size);
    return error;
}

// Paths are made absolute first, even for a memory disk, which then returns early with no files to
// check.
CErrorState CheckDataFiles(const char* imageName, CQvtDeviceMountInfo* deviceMountInfo)
{
    QVT_ASSERT(imageName && deviceMountInfo);
    if (CErrorState error = MakeDataFilePathsAbsolute(imageName, *deviceMountInfo); error.IsError())
        return error;
    if (deviceMountInfo->IsMemDiskImageType())
        return {};
    CQvtFileInfoSet* files = DataFilesOf(*deviceMountInfo);
    if (files == nullptr)
        return {};
    // The first file that fails stops the loop, and the error does not say which file it was.
    for (uint32_t i = 0; i < files->FileInfoCount(); ++i) {
        if (!CheckDataFile(&files->GetFileInfo(i)))
            return CErrorState(eQvtError_DataFileMissing);
    }
    return {};
}

// A file passes only if it exists, opens, and its size matches the recorded stream length; with
// 4096 recorded and 4000 on disk it fails. Close runs even when the size read failed, so the file
// is not left open.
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
    return sized && closed && size == fileInfo->StreamLength();
}

SReadOnlyRules ApplyReadOnlyRules(const CQvtDeviceMountInfo* deviceMountInfo, const CQvtUser* useThisUser)
{
    QVT_ASSERT(NULL != deviceMountInfo);
    SReadOnlyRules rules;
    // Only a file disk can be writable, so every other type starts out forced read-only.
    rules.forceReadOnly = !deviceMountInfo->IsFileDiskImageType();
    if (deviceMountInfo->IsMemDiskImageType())
        return rules;
    rules.needsUnlock = CipherOf(*deviceMountInfo) != 0;
    // A read-only user forces read-only with the user hint; any other user gets the box for
    // choosing.
    if (deviceMountInfo->IsFileDiskImageType() && rules.needsUnlock) {
        QVT_ASSERT(NULL != useThisUser);
        rules.showReadOnlyBox = !useThisUser->IsReadOnly();
        if (useThisUser->IsReadOnly()) {
            rules.forceReadOnly = true;
            rules.hint = kReadOnlyUserHint;
        }
    }
    // Files are scanned only when nothing has forced read-only yet, so the user hint is never
    // replaced by the file hint.
    if (!rules.forceReadOnly)
        CheckImageFilesReadOnly(*deviceMountInfo, rules.forceReadOnly, rules.hint);
    return rules;
}

void CheckImageFilesReadOnly(const CQvtDeviceMountInfo& deviceMountInfo, bool& forceReadOnly, std::string& hint)
{
    // Overwrites whatever forceReadOnly held before; the control file is checked first, and the
    // scan stops at the first read-only data file.
    forceReadOnly = !deviceMountInfo.IsFileDiskImageType();
    if (deviceMountInfo.IsFileDiskImageType()) {
        forceReadOnly = HasReadOnlyAttribute(deviceMountInfo.ControlFilePath());
        if (const CQvtFileInfoSet* files = DataFilesOf(deviceMountInfo)) {
            for (uint32_t i = 0; !forceReadOnly && i < files->FileInfoCount(); ++i)
                forceReadOnly = HasReadOnlyAttribute(files->GetFileInfo(i).Path());
        }
    }
    // When nothing is read-only, the hint keeps whatever value it had.
    if (forceReadOnly)
        hint = kReadOnlyFileHint;
}

const CQvtFileInfoSet* DataFilesOf(const CQvtDeviceMountInfo& deviceMountInfo)
{
    return DataFilesOf(const_cast<CQvtDeviceMountInfo&>(deviceMountInfo));
}

} // namespace Qvt::Core
