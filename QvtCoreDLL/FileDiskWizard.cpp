// The file-disk wizard: the parameter page, the protection pages, the
// data-file page and the progress page over one context, whose creator
// writes the new disk.
#include "Platform/Ui/Synchronize.h"
#include "QvtCoreDLL/CipherParamsForm.h"
#include "QvtCoreDLL/ConfirmPassphraseForm.h"
#include "QvtCoreDLL/CreatingProgressForm.h"
#include "QvtCoreDLL/DataFilePaths.h"
#include "QvtCoreDLL/DllApplication.h"
#include "QvtCoreDLL/MountRoad.h"
#include "QvtCoreDLL/EncryptTypeForm.h"
#include "QvtCoreDLL/ExportGuard.h"
#include "QvtCoreDLL/FileDiskImageParamsForm.h"
#include "QvtCoreDLL/FilePartSetForm.h"
#include "QvtCoreDLL/NewImageWizardForm.h"
#include "QvtCoreDLL/PickPublicKeyForm.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Wizard/CreatedFiles.h"
#include "QvtCoreDLL/Wizard/FileDiskImageCreator.h"
#include "QvtCoreDLL/Wizard/WizardContext.h"
#include "Shared/Cipher/RandomPool.h"

namespace Qvt {
namespace {

// 104857600 bytes is 100 × 1024 × 1024, a starting total size of 100 MiB.
constexpr uint64_t kDefaultDiskSize = 104857600;
constexpr uint32_t kDefaultFileSystem = 2; // FAT16

CErrorState RunNewFileDiskWizard(char* pathBuffer, uint32_t bufferSize, CDynHalvornHelper* publicKeyHelper)
{
    WizardContext context;
    // The caller's buffer is accepted before the forms check, so a bad buffer is reported even
    // where no form can be shown.
    if (const CErrorState accepted = AcceptPathBuffer(context, pathBuffer, bufferSize); accepted.IsError())
        return accepted;
    if (!Core::CanShowForms())
        return CErrorState(eQvtError_FeatureUnavailable);
    CErrorState result;
    // Every form, the helper pair and the random pool are built inside the synchronized call. They
    // live exactly as long as frame.Execute needs them, and only result is carried out.
    Ui::Synchronize([&] {
        TfrmNewImageWizard frame;
        TfrmFileDiskImageParams params;
        TfrmEncryptType encryptType;
        TfrmPickPublicKey pickPublicKey;
        TfrmCipherParams cipherParams;
        TfrmConfirmPassphrase confirmPassphrase;
        TfrmFilePartSet filePartSet;
        TfrmCreatingProgress progress;
        // Handed to the creator through processCallbackParam; as a local of this call it outlives
        // Execute.
        SImageFileHelpers imageFileHelpers{&MakeDataFilePathsRelative, &Core::ClearImageFilesCompression};
        CQvtGlobalRandomPool randomPool;
        // A pool that fails to start becomes the result, and no page is ever shown.
        if (randomPool.IsError()) {
            result = randomPool;
            return;
        }
        context.contextType = FILE_DISK_IMAGE_CONTEXT;
        context.totalImageSize = kDefaultDiskSize;
        context.FileDisk.fileSystemType = kDefaultFileSystem;
        context.randomPool = &randomPool;
        // The frame steps through the pages in this order, and the count set just below must match
        // these seven entries.
        context.wizardPages = {&params,       &encryptType, &pickPublicKey, &cipherParams,
                               &confirmPassphrase, &filePartSet, &progress};
        context.wizardPageCount = 7;
        context.processCallback = &RunFileDiskImageCreator;
        context.processCallbackParam = &imageFileHelpers;
        context.pkiHelper = publicKeyHelper;
        // Public-key protection is offered only when the host passed a holder.
        context.trueIfUsePubKey = publicKeyHelper != nullptr;
        frame.SetTitle("硬盘镜像");
        // The new path is copied out only when Execute reports success; otherwise whatever error
        // the pages left in context.error stands.
        if (frame.Execute(context))
            context.error = CopyPathOut(context, pathBuffer, bufferSize);
        result = context.error;
        // The context outlives this call while the pool dies at its end. The passphrase is
        // therefore cleared and the pool pointer dropped once the result is taken.
        context.adminPassphrase.Clear();
        context.randomPool = nullptr;
    });
    return result;
}

} // namespace

namespace Core {

CErrorState* QvtRunNewFileDiskWizard(CErrorState* error, char* pathBuffer, uint32_t bufferSize,
                                     CDynHalvornHelper* publicKeyHelper)
{
    // The whole wizard, from the buffer check to the copied path, runs inside AnswerPair.
    return AnswerPair(error, [&] { return RunNewFileDiskWizard(pathBuffer, bufferSize, publicKeyHelper); });
}

} // namespace Core
} // namespace Qvt
