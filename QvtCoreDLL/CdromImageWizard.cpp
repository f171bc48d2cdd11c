// The CD-from-disc wizard: the source page, the compression and protection
// pages, the data-file page and the progress page over one context, whose
// creator reads the disc into a new CD image.
#include "Platform/Ui/Synchronize.h"
#include "QvtCoreDLL/CipherParamsForm.h"
#include "QvtCoreDLL/CompressParamsForm.h"
#include "QvtCoreDLL/ConfirmPassphraseForm.h"
#include "QvtCoreDLL/CreatingProgressForm.h"
#include "QvtCoreDLL/DataFilePaths.h"
#include "QvtCoreDLL/DiscReader/DiscImageCreator.h"
#include "QvtCoreDLL/DiscReader/FileCdromImageFromCdromForm.h"
#include "QvtCoreDLL/DllApplication.h"
#include "QvtCoreDLL/MountRoad.h"
#include "QvtCoreDLL/EncryptTypeForm.h"
#include "QvtCoreDLL/ExportGuard.h"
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

// The path buffer is checked before any UI is touched. The pages are then built and the frame runs
// inside Ui::Synchronize, which passes its result out through `result`.
CErrorState RunNewCdromImageWizard(char* pathBuffer, uint32_t bufferSize, uint32_t sourceDevice,
                                   CDynHalvornHelper* publicKeyHelper)
{
    WizardContext context;
    if (const CErrorState accepted = AcceptPathBuffer(context, pathBuffer, bufferSize); accepted.IsError())
        return accepted;
    // A bad buffer is reported even where forms cannot be shown, because the buffer check comes
    // first.
    if (!Core::CanShowForms())
        return CErrorState(eQvtError_FeatureUnavailable);
    CErrorState result;
    Ui::Synchronize([&] {
        TfrmNewImageWizard frame;
        TfrmFileCdromImageFromCdrom source;
        TfrmCompressParams compress;
        TfrmEncryptType encryptType;
        TfrmPickPublicKey pickPublicKey;
        TfrmCipherParams cipherParams;
        TfrmConfirmPassphrase confirmPassphrase;
        TfrmFilePartSet filePartSet;
        TfrmCreatingProgress progress;
        SImageFileHelpers imageFileHelpers{&MakeDataFilePathsRelative, &Core::ClearImageFilesCompression};
        CQvtGlobalRandomPool randomPool;
        // The pool's error ends the wizard before the context ever points at the pool.
        if (randomPool.IsError()) {
            result = randomPool;
            return;
        }
        context.contextType = FILE_CDROM_IMAGE_FROM_CDROM_CONTEXT;
        context.randomPool = &randomPool;
        // The order of this list is the order of the pages, and wizardPageCount must equal its
        // eight entries.
        context.wizardPages = {&source,       &compress,          &encryptType, &pickPublicKey,
                               &cipherParams, &confirmPassphrase, &filePartSet, &progress};
        context.wizardPageCount = 8;
        // The progress step runs RunDiscImageCreator with the image file helpers as its parameter.
        context.processCallback = &RunDiscImageCreator;
        context.processCallbackParam = &imageFileHelpers;
        context.pkiHelper = publicKeyHelper;
        context.trueIfUsePubKey = publicKeyHelper != nullptr;
        // The page that reads the disc uses this address as its source device.
        context.sourceCdromAddress = sourceDevice;
        frame.SetTitle("光盘镜像");
        if (frame.Execute(context))
            context.error = CopyPathOut(context, pathBuffer, bufferSize);
        result = context.error;
        // The context outlives this lambda but the pool does not. The passphrase is therefore
        // wiped and the pool pointer dropped before the pool is destroyed.
        context.adminPassphrase.Clear();
        context.randomPool = nullptr;
    });
    return result;
}

} // namespace

namespace Core {

CErrorState* QvtRunNewCdromImageWizard(CErrorState* error, char* pathBuffer, uint32_t bufferSize,
                                       QvtUnitAddress sourceDevice, CDynHalvornHelper* publicKeyHelper)
{
    // The wizard's result is handed to AnswerPair together with the caller's error object.
    return AnswerPair(error, [&] { return RunNewCdromImageWizard(pathBuffer, bufferSize, sourceDevice, publicKeyHelper); });
}

} // namespace Core
} // namespace Qvt
