/*
 * Works out a mount before anyone is prompted or the driver is called. Make reads a control file
 * together with its user, or loads an ISO image's own mount info. It makes an ISO's data-file
 * paths absolute, checks every data file against its recorded length, and derives the read-only
 * rules. MountInfoBytes then serialises the mount info for the driver. Both it and the accessors
 * dereference the mount info, so Make must have succeeded first. mUser points either at the
 * caller's user or at mLocalUser, which the plan owns.
 */
#include "QvtCoreDLL/Mount/MountPlan.h"

#include "Base/LastError.h"
#include "Base/QvtAssert.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FileApi.h"
#include "QvtCoreDLL/Analyst/DataFilePaths.h"
#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Common/FailureLog.h"
#include "Shared/Image/QvtFileInfo.h"

namespace Qvt::Core {
namespace {

// Only a file-device mount info has data files; for any other kind the cast fails and null is
// returned.
CQvtFileInfoSet* DataFilesOf(CQvtDeviceMountInfo& deviceMountInfo)
{
    auto* fileDevice = dynamic_cast<CQvtFileDeviceMountInfo*>(&deviceMountInfo);
    return fileDevice != nullptr ? &fileDevice->FileInfoSet() : nullptr;
}

// A mount info that is not a file device reports cipher 0, so it counts as unencrypted.
uint32_t CipherOf(const CQvtDeviceMountInfo& deviceMountInfo)
{
    const auto* fileDevice = dynamic_cast<const CQvtFileDeviceMountInfo*>(&deviceMountInfo);
    return fileDevice != nullptr ? fileDevice->CipherAlgorithm() : 0;
}

// A path whose attributes cannot be read counts as not read-only.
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
    // Set before the control file is read, so a given user wins over the file's first usable one.
    mUser = useThisUser;

    // A control file is read whole, with its first usable user.
    const bool isControlFile = GetImageExtension(imageName) == EImageExtension::Qvt;
    if (isControlFile) {
        if (CErrorState error = OpenControlFileForUser(imageName, mControlFile, &mLocalUser); error.IsError())
            return error;
        if (mUser == nullptr)
            mUser = &mLocalUser;
    }

    // The mount info, from the control file (the analyst makes its data-file
    // paths absolute) or from the ISO file itself, whose one data file is the
    // image as named here.
    CErrorState error = mControlFile.ControlFileRead() ? TakeMountInfo(imageName, mControlFile, mDeviceMountInfo)
                                                       : LoadImageMountInfo(imageName, mDeviceMountInfo);
    // Only the ISO branch resolves paths here, against the image's own name.
    if (error.IsntError() && !isControlFile)
        error = MakeDataFilePathsAbsolute(imageName, *mDeviceMountInfo);
    if (error.IsError())
        return error;
    QVT_ASSERT(NULL != mDeviceMountInfo.get());

    // The data files, and what the read-only rules decide. A mount info that
    // names a cipher the main header does not has no user to unlock and no
    // key to send.
    bool dataFileReadOnly = false;
    if (error = CheckDataFiles(mDeviceMountInfo.get(), &dataFileReadOnly); error.IsError())
        return error;
    // A control file whose main header has no cipher while its mount info names one is refused as
    // corrupt.
    if (isControlFile && mControlFile.GetCipherAlgorithm() == 0 && CipherOf(*mDeviceMountInfo) != 0)
        return CErrorState(eQvtError_ImageCorrupt);
    mRules = ApplyReadOnlyRules(mDeviceMountInfo.get(), mUser, dataFileReadOnly);
    return {};
}

bool CMountPlan::NeedsKey() const
{
    // Always false for an ISO image, because no control file was read.
    return mControlFile.ControlFileRead() && mControlFile.GetCipherAlgorithm() != 0;
}

CErrorState CMountPlan::MountInfoBytes(bool readOnly, CArray<uint8_t>& bytes)
{
    QVT_ASSERT(NULL != mDeviceMountInfo.get());
    // A file disk records how the driver opens it.
    if (mDeviceMountInfo->IsFileDiskImageType())
        static_cast<CQvtFileDiskMountInfo&>(*mDeviceMountInfo).SetReadOnly(readOnly || mRules.forceReadOnly);
    if (!mDeviceMountInfo->ControlFilePathFits())
        return CErrorState(eQvtError_InvalidArgument);
    // The buffer is sized to exactly the export size, and a successful export must fill all of it.
    const uint32_t size = mDeviceMountInfo->GetSizeForExport();
    CErrorState error = bytes.SetSize(size);
    if (error.IsError())
        return error;
    uint32_t used = 0;
    error = mDeviceMountInfo->Export(bytes.Data(), size, used);
    QVT_ASSERT(error.IsError() || used == size);
    return error;
}

CErrorState CheckDataFiles(CQvtDeviceMountInfo* deviceMountInfo, bool* anyReadOnly)
{
    QVT_ASSERT(deviceMountInfo && anyReadOnly);
    *anyReadOnly = false;
    if (deviceMountInfo->IsMemDiskImageType())
        return {};
    CQvtFileInfoSet* files = DataFilesOf(*deviceMountInfo);
    if (files == nullptr)
        return {};
    // Stops at the first failing file and logs its path; read-only flags are ORed across the files
    // checked.
    for (uint32_t i = 0; i < files->FileInfoCount(); ++i) {
        bool readOnly = false;
        if (const Win32::DWORD reason = CheckDataFile(&files->GetFileInfo(i), &readOnly); reason != 0) {
            const CErrorState missing(eQvtError_DataFileMissing, reason);
            LogFileFailure("mounting: data file", files->GetFileInfo(i).Path(), missing);
            return missing;
        }
        *anyReadOnly = *anyReadOnly || readOnly;
    }
    return {};
}

Win32::DWORD CheckDataFile(CQvtFileInfo* fileInfo, bool* readOnly)
{
    QVT_ASSERT(fileInfo && readOnly);
    const Win32::DWORD attributes = Win32::GetFileAttributesA(fileInfo->Path());
    if (attributes == Win32::INVALID_FILE_ATTRIBUTES)
        return Win32::GetLastError();
    *readOnly = (attributes & Win32::FILE_ATTRIBUTE_READONLY) != 0;
    // An open failure without a system error is reported as ERROR_OPEN_FAILED, so the result is
    // never 0 on failure.
    if (const CErrorState opened = fileInfo->Open(kAnalystOpenFlags); opened.IsError())
        return opened.SystemError() != 0 ? opened.SystemError() : Win32::ERROR_OPEN_FAILED;
    uint64_t size = 0;
    const CErrorState sized = fileInfo->GetFileSize(&size);
    // Close runs even when sizing failed, so the file is not left open; a sizing error is reported
    // in preference to a close error.
    const CErrorState closed = fileInfo->Close();
    if (sized.IsError() || closed.IsError()) {
        const Win32::DWORD reason = sized.IsError() ? sized.SystemError() : closed.SystemError();
        return reason != 0 ? reason : Win32::ERROR_READ_FAULT;
    }
    // A record of 1048576 bytes over a file of 1048000 bytes yields ERROR_INVALID_DATA.
    return size == fileInfo->StreamLength() ? 0 : Win32::ERROR_INVALID_DATA;
}

SReadOnlyRules ApplyReadOnlyRules(const CQvtDeviceMountInfo* deviceMountInfo, const CQvtUser* useThisUser,
                                  bool dataFileReadOnly)
{
    QVT_ASSERT(NULL != deviceMountInfo);
    SReadOnlyRules rules;
    // Anything but a file disk starts forced read-only, and a memory disk returns with only that.
    rules.forceReadOnly = !deviceMountInfo->IsFileDiskImageType();
    if (deviceMountInfo->IsMemDiskImageType())
        return rules;
    rules.needsUnlock = CipherOf(*deviceMountInfo) != 0;
    if (deviceMountInfo->IsFileDiskImageType() && rules.needsUnlock) {
        QVT_ASSERT(NULL != useThisUser);
        // The box is offered only to a user who may write; a read-only user is forced read-only
        // and gets the user hint.
        rules.showReadOnlyBox = !useThisUser->IsReadOnly();
        if (useThisUser->IsReadOnly()) {
            rules.forceReadOnly = true;
            rules.hint = kReadOnlyUserHint;
        }
    }
    // The file hint applies only when nothing has forced read-only yet, so a read-only user's hint
    // is kept.
    if (!rules.forceReadOnly &&
        (dataFileReadOnly || HasReadOnlyAttribute(deviceMountInfo->ControlFilePath()))) {
        rules.forceReadOnly = true;
        rules.hint = kReadOnlyFileHint;
    }
    return rules;
}

const CQvtFileInfoSet* DataFilesOf(const CQvtDeviceMountInfo& deviceMountInfo)
{
    // Reuses the non-const helper and hands the result back as a const pointer.
    return DataFilesOf(const_cast<CQvtDeviceMountInfo&>(deviceMountInfo));
}

} // namespace Qvt::Core
