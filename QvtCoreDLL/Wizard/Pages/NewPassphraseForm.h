// The new-passphrase dialog that the core's QvtAskNewPassphrase shows to
// any caller that needs a new passphrase: typed twice, with the quality
// meter; OK only when both entries are equal and at least 4 bytes long.
// Cancel, and every other way but OK, wipes both edits and both entries.
// Its logic is the NewPassphrasePresenter.
#pragma once

#include <memory>

#include "Platform/Ui/Form.h"
#include "QvtCoreDLL/Ui/PassphrasePrompt.h"
#include "QvtCoreDLL/Wizard/Pages/PassphraseEdits.h"
#include "QvtCoreDLL/Wizard/Pages/PassphrasePresenters.h"

class QPushButton;

namespace Qvt {

class TfrmNewPassphrase final : public Ui::TForm, public Core::INewPassphraseDialog, public INewPassphraseView {
public:
    TfrmNewPassphrase();

    // Core::INewPassphraseDialog.
    bool Execute() override;
    const CSecureString& Passphrase() const override { return mPresenter.Passphrase(); }

    // INewPassphraseView.
    void ClearEdits() override { mEdits.Clear(); }
    void ShowQuality(int quality) override { mEdits.ShowQuality(quality); }
    void EnableOk(bool enabled) override;

private:
    SPassphraseEdits mEdits;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    NewPassphrasePresenter mPresenter;
};

// What the core's export shows; the library installs it when it loads.
std::unique_ptr<Core::INewPassphraseDialog> MakeNewPassphraseDialog();

} // namespace Qvt
