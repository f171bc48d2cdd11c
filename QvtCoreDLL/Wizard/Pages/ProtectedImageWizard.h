// The wizards that make a protected image (a file disk, a CD image read
// from a disc, a CD image composed from files) run their own first pages,
// then the same ones: the encryption type, the public key, the cipher, the
// passphrase, the data files and the progress, whose creator writes the
// image.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <tuple>

#include "Base/ErrorState.h"
#include "Platform/Ui/Synchronize.h"
#include "QvtCoreDLL/Ui/DllApplication.h"
#include "QvtCoreDLL/Wizard/Frame/CreatedFiles.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"

namespace Qvt {

// What sets one protected-image wizard apart besides its first pages.
struct SProtectedImageWizard {
    uint8_t contextType;
    ProcessCallback creator;
    const char* title;
};

// Runs `frame` over `leadingPages` and the common pages, with a random pool
// and the core's helpers for the image's files; the context's other fields
// are the caller's. True when the image was made; the passphrase is cleared
// on every way out. On the user-interface thread.
bool RunProtectedImageFrame(TfrmNewImageWizard& frame, WizardContext& context,
                            std::initializer_list<IWizardPage*> leadingPages, const SProtectedImageWizard& wizard,
                            CDynHalvornHelper* pkiHelper);

// An export's run of the wizard: the caller's path buffer checked, the
// wizard with its first pages `LeadingPages` on the user-interface thread,
// `setUp` given the context before it runs, and the new control file's path
// copied out when it made the image. The result is the context's error.
template <class... LeadingPages, class SetUp>
CErrorState RunProtectedImageWizard(const SProtectedImageWizard& wizard, char* pathBuffer, uint32_t bufferSize,
                                    CDynHalvornHelper* pkiHelper, const SetUp& setUp)
{
    WizardContext context;
    if (const CErrorState accepted = AcceptPathBuffer(context, pathBuffer, bufferSize); accepted.IsError())
        return accepted;
    if (!Core::CanShowForms())
        return CErrorState(eQvtError_FeatureUnavailable);
    Ui::Synchronize([&] {
        TfrmNewImageWizard frame;
        std::tuple<LeadingPages...> leadingPages;
        setUp(context);
        const bool made = std::apply(
            [&](auto&... pages) { return RunProtectedImageFrame(frame, context, {&pages...}, wizard, pkiHelper); },
            leadingPages);
        if (made)
            context.error = CopyPathOut(context, pathBuffer, bufferSize);
    });
    return context.error;
}

} // namespace Qvt
