/*
 * Creates a memory-disk image, which consists of a control file alone. CreateMemDiskImage checks
 * the context. WriteControlFile then builds the control file in memory with a memory-disk mount
 * info, claims the target name and writes it. The outcome is reported through the optional notify
 * callback and stored as the context's error.
 */
#include "QvtCoreDLL/Wizard/MemDisk/MemDiskImageCreator.h"

#include <array>
#include <string>
#include <string_view>

#include "Base/QvtAssert.h"
#include "Platform/Text/Cp936.h"
#include "QvtCoreDLL/Wizard/Frame/ContextPaths.h"
#include "QvtCoreDLL/Wizard/Frame/CreatedFiles.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtMountInfo.h"

namespace Qvt {
namespace {

CErrorState WriteControlFile(WizardContext& context)
{
    // Both names are converted to code page 936 before anything is built, so a name that fails
    // conversion touches no file.
    std::string storedPath;
    std::string imageName;
    if (CErrorState converted = Text::Cp936FromUtf8(context.controlFileName, storedPath); converted.IsError())
        return converted;
    if (CErrorState converted = Text::Cp936FromUtf8(ImageNameOf(context.controlFileName), imageName);
        converted.IsError())
        return converted;

    CFile file;
    CQvControlFile controlFile;
    CQvtMountInfo mountInfo;
    // Each object reports a failure of its own construction through its error state.
    if (file.IsError())
        return file;
    if (mountInfo.IsError())
        return mountInfo;
    auto* memDisk = new CQvtMemDiskMountInfo;
    // Once attached, the memory-disk info belongs to `mountInfo`, so the early returns below leak
    // nothing.
    mountInfo.AttachMountInfo(memDisk); // the holder deletes it
    if (memDisk->IsError())
        return *memDisk;

    const std::array<uint8_t, kPublicKeyIdSize> noKey{};
    // Created with a single part and no cipher, passphrase, key library or cipher context, so no
    // image key is exported.
    if (CErrorState created = controlFile.Create(
            MEM_DISK_IMAGE_TYPE, imageName.c_str(), 1, 0, 0, 0, context.totalImageSize, context.trueIfUsePubKey,
            nullptr, nullptr, nullptr, noKey.data(), noKey.data(), context.randomPool, nullptr);
        created.IsError())
        return created;

    memDisk->SetTotalOrigionDataSize(context.totalImageSize);
    memDisk->SetPageableMemory(context.MemDisk.isPageableMemory);
    memDisk->SetFormatWhenMounted(context.MemDisk.isAutoFormat);
    memDisk->SetFileSystemChoice(context.MemDisk.fileSystemType);
    // A memory disk has no data files: its only path is the control file's.
    if (CErrorState set = memDisk->SetControlFilePath(storedPath.c_str()); set.IsError())
        return set;
    if (CErrorState added = controlFile.SetMountInfo(mountInfo, true); added.IsError())
        return added;

    // The file is this run's own once claimed: an existing one is taken
    // only when the user agreed to replace it.
    const std::array<std::string, 1> names{context.controlFileName};
    // Claiming comes after the control file is fully built in memory, so an earlier failure leaves
    // any existing file alone.
    if (CErrorState claimed = ClaimNewFiles(context, names); claimed.IsError())
        return claimed;
    if (CErrorState opened = file.Open(storedPath.c_str(), CFILE_CREATE_ALWAYS); opened.IsError())
        return opened;
    return controlFile.Write(file);
}

} // namespace

void CreateMemDiskImage(WizardContext& context, void* /*param*/)
{
    // The caller must pass a memory-disk context with a control file name and a size greater than
    // zero.
    QVT_ASSERT(context.contextType == MEM_DISK_IMAGE_CONTEXT);
    QVT_ASSERT(!context.controlFileName.empty());
    QVT_ASSERT(context.totalImageSize > 0);

    const CErrorState result = WriteControlFile(context);
    // The callback is optional. Success reports 100 percent first and then the success line.
    if (context.notifyCallback != nullptr) {
        void* const param = context.notifyCallbackParam;
        if (result.IsError()) {
            (void)context.notifyCallback(param, kNotifyError, 0, "创建内存硬盘镜像控制文件失败");
        } else {
            (void)context.notifyCallback(param, kNotifyPercent, 100, "");
            (void)context.notifyCallback(param, kNotifyInformation, 0, "创建内存硬盘镜像控制文件成功");
        }
    }
    // The result becomes the context's error whether or not a callback was given.
    context.error = result;
}

} // namespace Qvt
