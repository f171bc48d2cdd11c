/*
 * Shared steps for creators of file-disk and CD images. The context's UTF-8 names are converted to
 * code page 936 as the image stores them. These names feed the control file, which
 * CreateControlFile builds along with exporting the image key, and the data-file entries of the
 * mount info. The exported key feeds OpenNewImageStream, which claims the files and opens the
 * stream over them. WriteControlFileWithMountInfo needs the mount info's file object already open.
 * Each step returns a CErrorState and stops at its first error. Only the public-key session is
 * opened on the user-interface thread, through Synchronize.
 */
#include "QvtCoreDLL/Wizard/ImageCreatorSteps.h"

#include <memory>

#include "Platform/Text/Cp936.h"
#include "QvtCoreDLL/Wizard/ContextPaths.h"
#include "QvtCoreDLL/Wizard/CreatedFiles.h"
#include "QvtCoreDLL/Wizard/CreatorWorker.h"
#include "QvtCoreDLL/Wizard/WizardContext.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtAssert.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Image/HalvornKeyLibrary.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileInfo.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {
namespace {

// The public-key library's session is opened on the user-interface thread:
// the search shows a busy dialog. A search the user cancelled (or a holder
// with no way to search) leaves no session: the run ends as cancelled.
CErrorState TakeSession(CCreatorWorker& worker, CDynHalvornHelper& helper)
{
    CErrorState error;
    // The lambda runs on the user-interface thread and fills `error` by reference. A missing
    // binding reports out-of-memory. A search is started only when no session exists yet. A search
    // that succeeds but leaves no session is treated as the user's cancel.
    worker.Synchronize([&] {
        if (helper.GetBinding() == nullptr) {
            error.SetError(eQvtError_OutOfMemory, 0);
            return;
        }
        if (!helper.HasSession())
            error = CHalvornKeyLibrary(helper).RefreshSession();
        if (error.IsntError() && !helper.HasSession())
            error.SetError(eQvtError_Cancelled, 0);
    });
    return error;
}

} // namespace

CErrorState StoredImageNames(const WizardContext& context, SStoredImageNames& names)
{
    // Each later conversion runs only while `error` is clear. dataFiles is sized to the part count
    // even when an earlier conversion failed.
    CErrorState error = Text::Cp936FromUtf8(context.controlFileName, names.controlFile);
    if (error.IsntError())
        error = Text::Cp936FromUtf8(ImageNameOf(context.controlFileName), names.imageName);
    names.dataFiles.resize(context.FileDevice.filePartCount);
    for (uint32_t i = 0; i < names.dataFiles.size() && error.IsntError(); ++i)
        error = Text::Cp936FromUtf8(context.FileDevice.fileParts[i].fileName, names.dataFiles[i]);
    return error;
}

CErrorState CreateControlFile(CCreatorWorker& worker, uint32_t imageKind, uint32_t fileSystemField,
                              const SStoredImageNames& names, CQvControlFile& control, CSecureArray<uint8_t>& key)
{
    WizardContext& context = worker.Context();
    // The image is encrypted whenever a cipher algorithm is chosen. The key library is used only
    // when it is both encrypted and uses public keys; otherwise a null library is passed.
    const bool encrypted = context.FileDevice.cipherAlgorithm != NO_ALGORITHM;
    std::unique_ptr<CHalvornKeyLibrary> keyLibrary;
    if (encrypted && context.trueIfUsePubKey) {
        QVT_ASSERT(context.pkiHelper != nullptr);
        if (CErrorState error = TakeSession(worker, *context.pkiHelper); error.IsError())
            return error;
        keyLibrary = std::make_unique<CHalvornKeyLibrary>(*context.pkiHelper);
    }
    CCipherContext cipher;
    CSecureArray<char> passphrase;
    // The administrator passphrase is copied into a secure array so that Create receives a plain
    // char pointer.
    CErrorState error = context.adminPassphrase.CopyTo(passphrase);
    if (error.IsError())
        return error;
    error = control.Create(imageKind, names.imageName.c_str(), context.FileDevice.filePartCount,
                           static_cast<int32_t>(context.FileDevice.cipherAlgorithm),
                           static_cast<int32_t>(context.FileDevice.cipherMode), fileSystemField,
                           context.totalImageSize, context.trueIfUsePubKey, passphrase.Data(), "", keyLibrary.get(),
                           context.publicKeyId.data(), context.secondPublicKeyId.data(), context.randomPool,
                           &cipher);
    // Create initialized `cipher` for an encrypted image. The key buffer is sized to the cipher's
    // export size before the export fills it.
    if (error.IsntError() && encrypted) {
        QVT_ASSERT(cipher.IsInitialized());
        error = key.SetSize(cipher.GetKeyExportSize());
        if (error.IsntError())
            error = cipher.ExportKey(key.Data(), key.Size());
    }
    return error;
}

CErrorState AddDataFileInfos(CQvtFileDeviceMountInfo& mountInfo, const WizardContext& context,
                             const SStoredImageNames& names)
{
    // names.dataFiles has one entry per file part, as StoredImageNames sized it, so both are
    // indexed by i.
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

std::vector<std::string> ImageFileClaims(const WizardContext& context)
{
    std::vector<std::string> claims{context.controlFileName};
    for (uint32_t i = 0; i < context.FileDevice.filePartCount; ++i)
        claims.push_back(context.FileDevice.fileParts[i].fileName);
    return claims;
}

CErrorState OpenNewImageStream(WizardContext& context, const CSecureArray<uint8_t>& key,
                               CQvtFileDeviceMountInfo& mountInfo, const SImageFileHelpers& helpers,
                               std::unique_ptr<CQvtStream>& stream)
{
    // Claimed first (an existing file only with the user's consent), then
    // opened anew for the stream stack.
    if (CErrorState error = ClaimNewFiles(context, ImageFileClaims(context)); error.IsError())
        return error;
    const bool encrypted = context.FileDevice.cipherAlgorithm != NO_ALGORITHM;
    CQvtStream* top = nullptr;
    // The key bytes are passed only for an encrypted image. `stream` takes the returned top even
    // on failure, so whatever was built is owned.
    const CErrorState error = CImageFactory::Instance()->CreateImageStream(
        encrypted ? key.Data() : nullptr, key.Size(), &mountInfo, &top, CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS,
        false);
    stream.reset(top);
    if (error.IsError())
        return error;
    // Compression is switched off only after the stream has opened the files.
    return helpers.clearImageFilesCompression(mountInfo);
}

void EndCreation(CCreatorWorker& worker, const CErrorState& result, std::string_view successLine,
                 std::string_view failureLine)
{
    // A run the user cancelled adds no failure line. The error is stored last, after any report.
    if (result.IsntError())
        (void)worker.Notify(kNotifyInformation, 0, successLine);
    else if (result != CErrorState(eQvtError_Cancelled, 0))
        (void)worker.Notify(kNotifyError, 0, failureLine);
    worker.Context().error = result;
}

CErrorState WriteControlFileWithMountInfo(CQvControlFile& control, CQvtDeviceMountInfo& mountInfo)
{
    CQvtMountInfo holder;
    // The holder is detached after SetMountInfo so that it does not delete the caller's mount info
    // when it is destroyed.
    holder.AttachMountInfo(&mountInfo);
    const CErrorState error = control.SetMountInfo(holder, true);
    (void)holder.DetachMountInfo();
    if (error.IsError())
        return error;
    QVT_ASSERT(mountInfo.FileObject().IsOpened());
    return control.Write(mountInfo.FileObject());
}

} // namespace Qvt
