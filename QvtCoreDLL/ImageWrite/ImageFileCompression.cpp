/*
 * Switches file-system compression off for an image's files. The control file is handled first,
 * then the data files of a file-device image in list order, and the first failure stops the rest.
 * A memory-disk image has only its control file handled.
 */
#include "QvtCoreDLL/ImageWrite/ImageFileCompression.h"

#include "Platform/Win32/FileApi.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Common/WindowsVersion.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileInfo.h"

namespace Qvt::Core {

CErrorState ClearImageFilesCompression(const CQvtDeviceMountInfo& deviceMountInfo)
{
    // Outside the NT family nothing is touched, and the result is success.
    if (!IsWindowsNT())
        return {};
    if (CErrorState error = ClearFileCompression(deviceMountInfo.ControlFilePath()); error.IsError())
        return error;
    if (deviceMountInfo.IsMemDiskImageType())
        return {};
    if (const auto* fileDevice = dynamic_cast<const CQvtFileDeviceMountInfo*>(&deviceMountInfo)) {
        const CQvtFileInfoSet* files = &fileDevice->FileInfoSet();
        for (uint32_t i = 0; i < files->FileInfoCount(); ++i) {
            if (CErrorState error = ClearFileCompression(files->GetFileInfo(i).Path()); error.IsError())
                return error;
        }
    }
    return {};
}

CErrorState ClearFileCompression(const char* path)
{
    const Win32::DWORD attributes = Win32::GetFileAttributesA(path);
    // A path whose attributes cannot be read, or a file that is not compressed, is left alone and
    // counts as success.
    if (attributes == Win32::INVALID_FILE_ATTRIBUTES || (attributes & Win32::FILE_ATTRIBUTE_COMPRESSED) == 0)
        return {};
    CFile file;
    CErrorState error = file;
    if (error.IsntError())
        error = file.Open(path, 0);
    if (error.IsntError())
        error = file.SetCompression(false);
    // The file is closed whether or not the open or the compression step failed.
    if (file.IsOpened())
        (void)file.Close();
    // Every failure becomes eQvtError_FileCompression, keeping the system error of the step that
    // failed.
    return error.IsError() ? CErrorState(eQvtError_FileCompression, error.SystemError()) : CErrorState();
}

} // namespace Qvt::Core
