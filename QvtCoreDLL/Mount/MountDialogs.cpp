/*
 * Answers the mount road's questions with the core's forms. Passphrases go through the passphrase
 * prompt with the rules' read-only box, forced flag and hint. A wrong passphrase is shown in an
 * error box. A failed eject gets a modal retry form whose text comes from TryAgainMessage.
 */
#include "QvtCoreDLL/Mount/MountDialogs.h"

#include "Base/ErrorTable.h"
#include "Base/QvtAssert.h"
#include "Platform/Ui/Synchronize.h"
#include "QvtCoreDLL/Mount/TryAgainWithForceForm.h"
#include "QvtCoreDLL/Ui/CoreDialogs.h"
#include "QvtCoreDLL/Ui/DllApplication.h"
#include "QvtCoreDLL/Ui/PassphraseForm.h"
#include "QvtCoreDLL/Ui/PassphrasePrompt.h"

namespace Qvt::Core {

CErrorState CDialogMountQuestions::AskPassphrase(const SReadOnlyRules& rules, char* passphrase, uint32_t capacity,
                                                 uint32_t& length, bool& readOnly)
{
    const uint8_t keyInfo[kKeyInfoSize] = {};
    return PromptPassphrase(passphrase, capacity, &length, &readOnly, keyInfo, rules.showReadOnlyBox,
                            rules.forceReadOnly, rules.hint.c_str());
}

void CDialogMountQuestions::TellWrongPassphrase(const CErrorState& error)
{
    ShowErrorBox(error.ErrorCode(), error.SystemError());
}

CErrorState CDialogMountQuestions::AskTryAgainWithForce(const CErrorState& lastError, bool& force)
{
    // The caller must pass a real failure, and not a cancel that carries no system error.
    QVT_ASSERT(lastError.IsError() && !(lastError.IsCancelError() && lastError.SystemError() == 0));
    // Without forms nothing is shown and `force` stays untouched.
    if (!CanShowForms())
        return CErrorState(eQvtError_FeatureUnavailable);
    // Starts as cancelled, so closing the form any way other than Retry reports a cancel and
    // leaves `force` as it was.
    CErrorState result(eQvtError_Cancelled);
    // The lambda captures by reference, so `force` and `result` are written directly from inside
    // the synchronised call.
    Ui::Synchronize([&] {
        TfrmTryAgainWithForce form;
        form.SetMessage(QString::fromUtf8(TryAgainMessage(lastError)));
        if (form.ShowModal() == Ui::mrRetry) {
            force = form.TryAgainWithForce();
            result.ClearError();
        }
    });
    return result;
}

std::string TryAgainMessage(const CErrorState& lastError)
{
    char text[512];
    // A failure without a program code shows the unknown-error text followed by the system error
    // in decimal: system error 32 gives "<text> (32)".
    if (!lastError.HaveQvtError()) {
        (void)ErrorText(eQvtError_Unknown, sizeof text, text);
        return std::string(text) + " (" + std::to_string(lastError.SystemError()) + ")";
    }
    (void)ErrorText(lastError.ErrorCode(), sizeof text, text);
    return text;
}

} // namespace Qvt::Core
