/*
 * Assembles and runs a protected-image wizard. It builds the common pages, a random pool and the
 * file helpers on its own stack, and lists the caller's leading pages followed by the common ones
 * in the context. It then points the context's creator callback at those helpers and executes the
 * frame. The context refers to these locals, so they are valid only during Execute; afterwards the
 * pool pointer is reset and the admin passphrase is cleared.
 */
#include "QvtCoreDLL/Wizard/Pages/ProtectedImageWizard.h"

#include <algorithm>
#include <vector>

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Analyst/DataFilePaths.h"
#include "QvtCoreDLL/ImageWrite/ImageFileCompression.h"
#include "QvtCoreDLL/Wizard/Pages/CipherParamsForm.h"
#include "QvtCoreDLL/Wizard/Pages/ConfirmPassphraseForm.h"
#include "QvtCoreDLL/Wizard/Frame/CreatingProgressForm.h"
#include "QvtCoreDLL/Wizard/Pages/EncryptTypeForm.h"
#include "QvtCoreDLL/Wizard/Pages/FilePartSetForm.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageSteps.h"
#include "QvtCoreDLL/Wizard/Pages/PickPublicKeyForm.h"
#include "Shared/Cipher/RandomPool.h"

namespace Qvt {

bool RunProtectedImageFrame(TfrmNewImageWizard& frame, WizardContext& context,
                            std::initializer_list<IWizardPage*> leadingPages, const SProtectedImageWizard& wizard,
                            CDynHalvornHelper* pkiHelper)
{
    TfrmEncryptType encryptType;
    TfrmPickPublicKey pickPublicKey;
    TfrmCipherParams cipherParams;
    TfrmConfirmPassphrase confirmPassphrase;
    TfrmFilePartSet filePartSet;
    TfrmCreatingProgress progress;
    SImageFileHelpers imageFileHelpers{&MakeDataFilePathsRelative, &Core::ClearImageFilesCompression};
    CQvtGlobalRandomPool randomPool;
    // A pool that failed to start ends the run before any page shows, with its error as the
    // context's.
    if (randomPool.IsError()) {
        context.error = randomPool;
        return false;
    }
    context.contextType = wizard.contextType;
    context.randomPool = &randomPool;
    std::vector<IWizardPage*> pages(leadingPages);
    pages.insert(pages.end(),
                 {&encryptType, &pickPublicKey, &cipherParams, &confirmPassphrase, &filePartSet, &progress});
    // The context's page array has a fixed capacity; any slots past the count keep what they held.
    QVT_ASSERT(pages.size() <= context.wizardPages.size());
    std::copy(pages.begin(), pages.end(), context.wizardPages.begin());
    context.wizardPageCount = static_cast<int>(pages.size());
    context.processCallback = wizard.creator;
    // The creator receives the helpers through this pointer, which is valid only while Execute
    // runs.
    context.processCallbackParam = &imageFileHelpers;
    // Public keys are offered exactly when the caller has a holder for them.
    context.pkiHelper = pkiHelper;
    // With no holder, the key page's CanShowThisPage returns false and the page is skipped.
    context.trueIfUsePubKey = pkiHelper != nullptr;
    frame.SetTitle(wizard.title);
    const bool made = frame.Execute(context);
    // Cleared whether or not the image was made.
    context.adminPassphrase.Clear();
    context.randomPool = nullptr;
    return made;
}

} // namespace Qvt
