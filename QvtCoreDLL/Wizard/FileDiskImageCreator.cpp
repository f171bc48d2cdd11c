/*
 * Creates a file-backed disk image on a worker thread and writes its control file.
 * RunFileDiskImageCreator hands the run to RunCreatorOnWorker, and Execute turns Run's result into
 * a closing status line and the context's error. Run converts every path to code page 936, opens a
 * public-key session when one is asked for, and builds the control file and key. It then fills a
 * mount-info object with the data files, claims those files and opens the image stream over them.
 * Last it zeroes the whole image, formats it if a file system was chosen, flushes, and writes the
 * control file through the mount info's file object.
 */
#include "QvtCoreDLL/Wizard/FileDiskImageCreator.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Text/Cp936.h"
#include "QvtCoreDLL/Wizard/ContextPaths.h"
#include "QvtCoreDLL/Wizard/CreatedFiles.h"
#include "QvtCoreDLL/Wizard/CreatorWorker.h"
#include "QvtCoreDLL/Wizard/WizardContext.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtArray.h"
#include "Shared/Common/QvtAssert.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Image/HalvornKeyLibrary.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtDiskFormatter.h"
#include "Shared/Image/QvtFileInfo.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {
namespace {

constexpr const char* kFailureLine = "创建硬盘镜像控制文件失败";
constexpr const char* kSuccessLine = "创建硬盘镜像控制文件成功";

// The public-key library's session is opened on the user-interface thread:
// the search shows a busy dialog. A search the user cancelled (or a holder
// with no way to search) leaves no session: the run ends as cancelled.
CErrorState TakeSession(CCreatorWorker& worker, CDynHalvornHelper& helper)
{
    CErrorState error;
    worker.Synchronize([&] {
        if (helper.GetBinding() == nullptr) {
            error.SetError(eQvtError_OutOfMemory, 0);
            return;
        }
        if (!helper.HasSession())
            error = CHalvornKeyLibrary(helper).RefreshSession();
        // A refresh that returned no error yet left no session (the user closed the search)
        // becomes Cancelled. Execute then ends the run silently.
        if (error.IsntError() && !helper.HasSession())
            error.SetError(eQvtError_Cancelled, 0);
    });
    return error;
}

} // namespace

// param must point at the SImageFileHelpers the creator thread keeps by reference. The lambda
// captures it by reference, so it has to outlive the run.
void RunFileDiskImageCreator(WizardContext& context, void* param)
{
    QVT_ASSERT(param != nullptr);
    const auto& helpers = *static_cast<const SImageFileHelpers*>(param);
    RunCreatorOnWorker(context, kFailureLine, [&helpers](CCreatorWorker& worker) {
        TFileDiskImageCreatorThread(worker, helpers).Execute();
    });
}

void TFileDiskImageCreatorThread::Execute()
{
    // A cancelled run shows no failure line, because ZeroFill has already reported the cancel. Any
    // other error shows kFailureLine.
    const CErrorState result = Run();
    if (result.IsntError())
        (void)Notify(kNotifyInformation, 0, kSuccessLine);
    else if (result != CErrorState(eQvtError_Cancelled, 0))
        (void)Notify(kNotifyError, 0, kFailureLine);
    // The context gets the result on every path, including the empty success state, so the frame
    // can tell how the run ended.
    mWorker.Context().error = result;
}

bool TFileDiskImageCreatorThread::Notify(uint8_t kind, uint32_t value, std::string_view text)
{
    return mWorker.Notify(kind, value, text);
}

CErrorState TFileDiskImageCreatorThread::Run()
{
    WizardContext& context = mWorker.Context();
    // Preconditions set by the wizard pages: a control file name, a non-zero size and 1 to
    // kMaxFileParts data files.
    QVT_ASSERT(context.contextType == FILE_DISK_IMAGE_CONTEXT);
    QVT_ASSERT(!context.controlFileName.empty());
    QVT_ASSERT(context.totalImageSize > 0);
    QVT_ASSERT(context.FileDevice.filePartCount > 0 && context.FileDevice.filePartCount <= kMaxFileParts);
    const bool encrypted = context.FileDevice.cipherAlgorithm != NO_ALGORITHM;

    std::string controlFile;
    std::string imageName;
    // Every name is converted before anything is claimed or opened, so a name with no code page
    // 936 form fails with nothing on disk.
    CErrorState error = Text::Cp936FromUtf8(context.controlFileName, controlFile);
    if (error.IsntError())
        error = Text::Cp936FromUtf8(ImageNameOf(context.controlFileName), imageName);
    std::vector<std::string> dataFiles(context.FileDevice.filePartCount);
    for (uint32_t i = 0; i < dataFiles.size() && error.IsntError(); ++i)
        error = Text::Cp936FromUtf8(context.FileDevice.fileParts[i].fileName, dataFiles[i]);
    if (error.IsError())
        return error;

    // The image key and its users, before any file is claimed.
    const bool publicKey = encrypted && context.trueIfUsePubKey;
    // keyLibrary stays null without a public key, and control.Create then receives a null library.
    std::unique_ptr<CHalvornKeyLibrary> keyLibrary;
    if (publicKey) {
        QVT_ASSERT(context.pkiHelper != nullptr);
        if (error = TakeSession(mWorker, *context.pkiHelper); error.IsError())
            return error;
        keyLibrary = std::make_unique<CHalvornKeyLibrary>(*context.pkiHelper);
    }
    CQvControlFile control;
    CSecureArray<uint8_t> key;
    {
        // The cipher and the passphrase copy live only in this block. Only the exported key
        // survives it.
        CCipherContext cipher;
        CSecureArray<char> passphrase;
        if (error = context.adminPassphrase.CopyTo(passphrase); error.IsError())
            return error;
        error = control.Create(FILE_DISK_IMAGE_TYPE, imageName.c_str(), context.FileDevice.filePartCount,
                               static_cast<int32_t>(context.FileDevice.cipherAlgorithm),
                               static_cast<int32_t>(context.FileDevice.cipherMode), context.FileDisk.fileSystemType,
                               context.totalImageSize, context.trueIfUsePubKey, passphrase.Data(), "",
                               keyLibrary.get(), context.publicKeyId.data(), context.secondPublicKeyId.data(),
                               context.randomPool, &cipher);
        if (error.IsntError() && encrypted) {
            QVT_ASSERT(cipher.IsInitialized());
            error = key.SetSize(cipher.GetKeyExportSize());
            if (error.IsntError())
                error = cipher.ExportKey(key.Data(), key.Size());
        }
        if (error.IsError())
            return error;
    }

    // The disk's mount info: its size, cipher and data files.
    auto mountInfo = std::make_unique<CQvtFileDiskMountInfo>();
    // The original data size and the stream length are both the image size, since the stream
    // carries no extra data.
    mountInfo->SetTotalOrigionDataSize(context.totalImageSize);
    mountInfo->SetCipherAlgorithm(context.FileDevice.cipherAlgorithm);
    mountInfo->SetCipherMode(context.FileDevice.cipherMode);
    mountInfo->SetDataStreamLength(context.totalImageSize);
    if (error = mountInfo->SetControlFilePath(controlFile.c_str()); error.IsError())
        return error;
    // One file info per part, in the context's order, each with its size from the context and its
    // code page 936 path.
    for (uint32_t i = 0; i < dataFiles.size(); ++i) {
        CQvtFileInfo* file = nullptr;
        if (error = mountInfo->FileInfoSet().AddFileInfo(context.FileDevice.fileParts[i].size, &file); error.IsError())
            return error;
        if (error = file->SetPath(dataFiles[i].c_str()); error.IsError())
            return error;
    }

    // The files: claimed for this run (an existing one only with the user's
    // consent), then opened anew for the stream stack.
    std::vector<std::string> claims{context.controlFileName};
    for (uint32_t i = 0; i < dataFiles.size(); ++i)
        claims.push_back(context.FileDevice.fileParts[i].fileName);
    // The control file is claimed first and then the data parts. Any claim failure ends the run
    // before the stream opens a file.
    if (error = ClaimNewFiles(context, claims); error.IsError())
        return error;
    CQvtStream* top = nullptr;
    // The files now exist (claimed and empty), so the stream opens them with OPEN_ALWAYS and
    // CREATE_ALWAYS.
    error = CImageFactory::Instance()->CreateImageStream(encrypted ? key.Data() : nullptr, key.Size(),
                                                         mountInfo.get(), &top,
                                                         CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS, false);
    // top is owned from here whether or not the factory failed, so a partly built stream is
    // released on the error return.
    const std::unique_ptr<CQvtStream> stream(top);
    if (error.IsError())
        return error;
    if (error = mHelpers.clearImageFilesCompression(*mountInfo); error.IsError())
        return error;

    (void)Notify(kNotifyInformation, 0, "开始将硬盘镜像文件数据清零......");
    // Writes totalImageSize bytes of zeros through the stream. An encrypted image is therefore
    // filled with enciphered zeros.
    if (error = ZeroFill(stream.get()); error.IsError())
        return error;
    if (error = mountInfo->FileInfoSet().TrimToStreamSize(); error.IsError())
        return error;

    // A file system type of 0 leaves the zeroed image unformatted.
    if (context.FileDisk.fileSystemType != 0) {
        (void)Notify(kNotifyInformation, 0, "开始格式化镜像文件，创建文件系统.....");
        error = CQvtDiskFormatter::FormatFileDisk(stream.get(), context.FileDisk.fileSystemType);
        (void)Notify(kNotifyInformation, 0,
                     error.IsntError() ? "格式化镜像文件结束，创建文件系统成功" : "格式化镜像文件结束，创建文件系统失败");
        if (error.IsError())
            return error;
    }
    // The image's data are on the disk before its control file names them,
    // and the control file before the creator reports success.
    if (error = stream->Flush(); error.IsError())
        return error;

    // The data file paths become relative to the control file before SetMountInfo copies them into
    // it.
    if (error = mHelpers.makeDataFilePathsRelative(controlFile.c_str(), *mountInfo); error.IsError())
        return error;
    CQvtMountInfo holder;
    // holder only borrows mountInfo. It is detached whatever SetMountInfo returned, before any
    // return, so the unique_ptr stays the one owner.
    holder.AttachMountInfo(mountInfo.get());
    error = control.SetMountInfo(holder, true);
    (void)holder.DetachMountInfo();
    if (error.IsError())
        return error;
    QVT_ASSERT(mountInfo->FileObject().IsOpened());
    if (error = control.Write(mountInfo->FileObject()); error.IsError())
        return error;
    return mountInfo->FileObject().Flush();
}

CErrorState TFileDiskImageCreatorThread::ZeroFill(CQvtStream* stream)
{
    QVT_ASSERT(stream != nullptr);
    // total is non-zero (asserted in Run), so the percent division never divides by zero.
    const uint64_t total = mWorker.Context().totalImageSize;
    CArray<uint8_t> zeros;
    // One zeroed buffer of kZeroChunk bytes is reused for every write.
    CErrorState error = zeros.SetSize(kZeroChunk);
    if (error.IsError())
        return error;
    std::fill_n(zeros.Data(), kZeroChunk, uint8_t{0});
    uint64_t remaining = total;
    while (remaining > 0) {
        // Full chunks are written until the last one, which carries the remainder.
        const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(remaining, kZeroChunk));
        if (error = stream->Write(chunk, zeros.Data()); error.IsError())
            return error;
        remaining -= chunk;
        const auto percent =
            static_cast<uint32_t>(100.0 - static_cast<double>(remaining) * 100.0 / static_cast<double>(total));
        // A true return from the percent notice is taken as the user's cancel. The run stops
        // there, with the image only partly zeroed.
        if (Notify(kNotifyPercent, percent, {})) {
            (void)Notify(kNotifyInformation, 0, "用户取消进行文件硬盘创建");
            return CErrorState(eQvtError_Cancelled, 0);
        }
    }
    return {};
}

} // namespace Qvt
