/*
 * Builds a new file image around a creator's own work. StartNewImage converts the context's names
 * to code page 936 and creates the control file in memory, together with its key. AddImageFiles
 * and FillCdMountInfo fill the mount info. ClaimAndOpenImage claims the files and opens the stream
 * stack. WriteControlFile or WriteCdControlFile stores the mount info into the control file and
 * writes it. EndCreation reports the outcome and sets context.error. Each error-returning step
 * stops at its first error. TakeSession runs its part on the user-interface thread through the
 * worker's Synchronize.
 */
#include "QvtCoreDLL/Wizard/Frame/NewImageSteps.h"

#include <string>

#include "Base/ErrorTable.h"
#include "Base/QvtAssert.h"
#include "Base/SystemErrorText.h"
#include "Platform/Text/Cp936.h"
#include "QvtCoreDLL/Wizard/Frame/ContextPaths.h"
#include "QvtCoreDLL/Wizard/Frame/CreatedFiles.h"
#include "QvtCoreDLL/Wizard/Frame/CreatorWorker.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/FailureLog.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Image/HalvornKeyLibrary.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtFileInfo.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtMountInfoHeader.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {
namespace {

// The public-key library's session is opened on the user-interface thread:
// the search shows a busy dialog. A search the user cancelled (or a holder
// with no way to search) leaves no session: the run ends as cancelled.
CErrorState TakeSession(CCreatorWorker& worker, CDynHalvornHelper& helper)
{
    // error is written inside the synchronised lambda and read after Synchronize returns; this is
    // how the lambda's result reaches the worker thread.
    CErrorState error;
    worker.Synchronize([&] {
        // A helper without a binding is reported as out of memory, not as cancelled.
        if (helper.GetBinding() == nullptr) {
            error.SetError(eQvtError_OutOfMemory, 0);
            return;
        }
        // An existing session is reused; only a missing one leads to RefreshSession.
        if (!helper.HasSession())
            error = CHalvornKeyLibrary(helper).RefreshSession();
        // RefreshSession can return no error and still leave no session; that case is the
        // cancellation.
        if (error.IsntError() && !helper.HasSession())
            error.SetError(eQvtError_Cancelled, 0);
    });
    return error;
}

} // namespace

CErrorState StoredNames(const WizardContext& context, SNewImageNames& names)
{
    // The order is the full path, then its file name, then the image name. The first failed
    // conversion skips all the rest.
    CErrorState error = Text::Cp936FromUtf8(context.controlFileName, names.controlFile);
    if (error.IsntError())
        error = Text::Cp936FromUtf8(FileNameOf(context.controlFileName), names.controlFileName);
    if (error.IsntError())
        error = Text::Cp936FromUtf8(ImageNameOf(context.controlFileName), names.imageName);
    // dataFiles first gets one empty entry per file part. After a failed conversion at part i, the
    // entries after i stay empty, but the vector still has filePartCount entries. For example,
    // with 3 parts and a failure at part 1, entry 2 stays empty.
    names.dataFiles.assign(context.FileDevice.filePartCount, {});
    for (uint32_t i = 0; i < names.dataFiles.size() && error.IsntError(); ++i)
        error = Text::Cp936FromUtf8(context.FileDevice.fileParts[i].fileName, names.dataFiles[i]);
    return error;
}

CErrorState CreateControlFile(CCreatorWorker& worker, uint32_t imageType, uint32_t fileSystemType,
                              const SNewImageNames& names, CQvControlFile& control, CSecureArray<uint8_t>& key)
{
    const WizardContext& context = worker.Context();
    // With NO_ALGORITHM there is no cipher, so no key is exported and key is left untouched.
    const bool encrypted = context.FileDevice.cipherAlgorithm != NO_ALGORITHM;
    std::unique_ptr<CHalvornKeyLibrary> keyLibrary;
    // The key library is built only for an encrypted image with a public-key user; otherwise
    // keyLibrary stays null and Create receives null.
    if (encrypted && context.trueIfUsePubKey) {
        QVT_ASSERT(context.pkiHelper != nullptr);
        // The session must exist before the library is constructed over the helper.
        if (CErrorState error = TakeSession(worker, *context.pkiHelper); error.IsError())
            return error;
        keyLibrary = std::make_unique<CHalvornKeyLibrary>(*context.pkiHelper);
    }
    CCipherContext cipher;
    CSecureArray<char> passphrase;
    CErrorState error = context.adminPassphrase.CopyTo(passphrase);
    if (error.IsError())
        return error;
    // Create initialises cipher only as this call decides; the key export below relies on it for
    // an encrypted image.
    error = control.Create(imageType, names.imageName.c_str(), context.FileDevice.filePartCount,
                           static_cast<int32_t>(context.FileDevice.cipherAlgorithm),
                           static_cast<int32_t>(context.FileDevice.cipherMode), fileSystemType,
                           context.totalImageSize, context.trueIfUsePubKey, passphrase.Data(), "", keyLibrary.get(),
                           context.publicKeyId.data(), context.secondPublicKeyId.data(), context.randomPool, &cipher);
    if (error.IsntError() && encrypted) {
        QVT_ASSERT(cipher.IsInitialized());
        // key is sized to the cipher's export size first. If ExportKey then fails, key keeps that
        // size and the error is returned.
        error = key.SetSize(cipher.GetKeyExportSize());
        if (error.IsntError())
            error = cipher.ExportKey(key.Data(), key.Size());
    }
    return error;
}

CErrorState StartNewImage(CCreatorWorker& worker, uint8_t contextType, uint32_t imageType, uint32_t fileSystemField,
                          SNewImageNames& names, CQvControlFile& control, CSecureArray<uint8_t>& key)
{
    const WizardContext& context = worker.Context();
    // contextType serves only this assertion; the void cast keeps it referenced.
    QVT_ASSERT(context.contextType == contextType);
    QVT_ASSERT(!context.controlFileName.empty());
    QVT_ASSERT(context.totalImageSize > 0);
    QVT_ASSERT(context.FileDevice.filePartCount > 0 && context.FileDevice.filePartCount <= kMaxFileParts);
    (void)contextType;
    // The names come first because CreateControlFile uses names.imageName.
    CErrorState error = StoredNames(context, names);
    if (error.IsntError())
        error = CreateControlFile(worker, imageType, fileSystemField, names, control, key);
    return error;
}

CErrorState AddImageFiles(const WizardContext& context, const SNewImageNames& names,
                          CQvtFileDeviceMountInfo& mountInfo)
{
    if (CErrorState error = mountInfo.SetControlFilePath(names.controlFile.c_str()); error.IsError())
        return error;
    // The loop runs over names.dataFiles, whose size StoredNames set to filePartCount, so
    // fileParts[i] stays in range. Data file i gets the size of file part i.
    for (uint32_t i = 0; i < names.dataFiles.size(); ++i) {
        CQvtFileInfo* file = nullptr;
        if (CErrorState error = mountInfo.FileInfoSet().AddFileInfo(context.FileDevice.fileParts[i].size, &file);
            error.IsError())
            return error;
        if (CErrorState error = file->SetPath(names.dataFiles[i].c_str()); error.IsError())
            return error;
    }
    return {};
}

CErrorState FillCdMountInfo(const WizardContext& context, const SNewImageNames& names,
                            CQvtFileCdromMountInfo& mountInfo)
{
    // A mount info that is already in error is returned as is, before any field is set.
    if (mountInfo.IsError())
        return mountInfo.ErrorState();
    mountInfo.SetCipherAlgorithm(context.FileDevice.cipherAlgorithm);
    mountInfo.SetCipherMode(context.FileDevice.cipherMode);
    mountInfo.SetCompressAlgorithm(context.FileDevice.compressAlgorithm);
    mountInfo.SetCompressLevel(context.FileDevice.compressLevel);
    mountInfo.SetTotalOrigionDataSize(context.totalImageSize);
    if (CErrorState error = AddImageFiles(context, names, mountInfo); error.IsError())
        return error;
    // Without compression the mount info is complete here; with compression a block index set is
    // created as well.
    if (context.FileDevice.compressAlgorithm == 0)
        return {};
    QVT_ASSERT(context.FileDevice.compressLevel != 0);
    CQvCompressIndexInfoSet* indexSet = nullptr;
    return mountInfo.CreateCompressIndexInfoSet(&indexSet);
}

CErrorState CheckCompressedCdFits(CCreatorWorker& worker, const CQvtFileCdromMountInfo& mountInfo)
{
    // An uncompressed image keeps no block index in the header, so there is nothing to check.
    if (mountInfo.CompressAlgorithm() == 0)
        return {};
    const CErrorState error =
        CQvtMountInfoHeader::CheckCompressedImageFits(mountInfo, worker.Context().totalImageSize);
    if (error.IsError()) {
        // The code's text goes into a 256-byte buffer and becomes an error line. Notify's answer
        // is ignored because the error is returned anyway.
        char text[256];
        (void)ErrorText(error.ErrorCode(), sizeof text, text);
        (void)worker.Notify(kNotifyError, 0, text);
    }
    return error;
}

CErrorState ClaimAndOpenImage(WizardContext& context, const CSecureArray<uint8_t>& key,
                              const SImageFileHelpers& helpers, CQvtFileDeviceMountInfo& mountInfo,
                              std::unique_ptr<CQvtStream>& stream)
{
    // Claimed for this run (an existing file only with the user's consent),
    // then opened anew for the stream stack.
    std::vector<std::string> claims{context.controlFileName};
    // claims holds the control file first, then each data file in part order.
    for (uint32_t i = 0; i < context.FileDevice.filePartCount; ++i)
        claims.push_back(context.FileDevice.fileParts[i].fileName);
    if (CErrorState error = ClaimNewFiles(context, claims); error.IsError())
        return error;
    CQvtStream* top = nullptr;
    // A key of size zero passes null, which opens the stack without a cipher.
    const CErrorState error = CImageFactory::Instance()->CreateImageStream(
        key.Size() != 0 ? key.Data() : nullptr, key.Size(), &mountInfo, &top, CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS,
        false);
    // top is handed to stream even when creation failed, so whatever stream was set ends up owned
    // by the caller's unique_ptr.
    stream.reset(top);
    if (error.IsError())
        return error;
    return helpers.clearImageFilesCompression(mountInfo);
}

CErrorState WriteControlFile(CQvControlFile& control, CQvtFileDeviceMountInfo& mountInfo)
{
    CQvtMountInfo holder;
    // The mount info is attached to a local holder only for SetMountInfo. It is detached before
    // the result is checked, so the holder does not keep it past this call.
    holder.AttachMountInfo(&mountInfo);
    const CErrorState error = control.SetMountInfo(holder, true);
    (void)holder.DetachMountInfo();
    if (error.IsError())
        return error;
    QVT_ASSERT(mountInfo.FileObject().IsOpened());
    // The control file goes through the file object the stream stack opened, so ClaimAndOpenImage
    // must run first.
    if (CErrorState written = control.Write(mountInfo.FileObject()); written.IsError())
        return written;
    // On the disk before the creator reports success.
    return mountInfo.FileObject().Flush();
}

CErrorState WriteCdControlFile(CQvControlFile& control, const SNewImageNames& names,
                               CQvtFileDeviceMountInfo& mountInfo)
{
    control.StampCreationTime(); // the image is finished now, not when its run started
    // The count comes from the mount info's file info set, the count the image actually reached,
    // not from filePartCount.
    control.SetDataFileCount(mountInfo.FileInfoSet().FileInfoCount());
    control.SetImageName(names.controlFileName.c_str());
    return WriteControlFile(control, mountInfo);
}

void EndCreation(CCreatorWorker& worker, const CErrorState& result, std::string_view successLine,
                 std::string_view failureLine)
{
    // A cancelled result adds no line at all. Any other error adds an optional system-error line,
    // then the failure line, then a log entry.
    if (result.IsntError()) {
        (void)worker.Notify(kNotifyInformation, 0, successLine);
    } else if (result != CErrorState(eQvtError_Cancelled, 0)) {
        // The reason first, as the system gives it, on a line of its own.
        if (result.SystemError() != 0)
            (void)worker.Notify(kNotifyError, 0, ErrorPairLine(result.ErrorCode(), result.SystemError()));
        (void)worker.Notify(kNotifyError, 0, failureLine);
        std::string stored;
        // The path is converted only for the log; a failed conversion is ignored, and the log gets
        // whatever stored holds.
        IgnoreError(Text::Cp936FromUtf8(worker.Context().controlFileName, stored),
                    "an image path the wizard took has a stored form");
        LogFileFailure("creating the image", stored.c_str(), result);
    }
    // The result is stored last in every case, including success and cancellation.
    worker.Context().error = result;
}

} // namespace Qvt
