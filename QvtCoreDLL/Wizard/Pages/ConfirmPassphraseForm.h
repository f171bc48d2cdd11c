// The wizard's passphrase page: the new image's passphrase typed twice,
// with the quality meter. Its logic is the ConfirmPassphrasePresenter.
#pragma once

#include "QvtCoreDLL/Wizard/Pages/PassphraseEdits.h"
#include "QvtCoreDLL/Wizard/Pages/PassphrasePresenters.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"

namespace Qvt {

// Serves as both the wizard page and the IConfirmPassphraseView. Every decision about the page
// goes to the presenter; the form only forwards calls and draws.
class TfrmConfirmPassphrase final : public TWizardPageForm, public IConfirmPassphraseView {
public:
    explicit TfrmConfirmPassphrase(const SWizardServices& services = WizardServices());

    bool CanShowThisPage() override { return mPresenter.CanShowThisPage(); }
    void InitializeThisPage() override;
    bool CancelThisPage() override { return mPresenter.CancelThisPage(); }
    void UpdateButtons() override { mPresenter.UpdateButtons(); }

    // IConfirmPassphraseView.
    void ClearEdits() override { mEdits.Clear(); }
    void ShowQuality(int quality) override { mEdits.ShowQuality(quality); }
    void EnableButtons(bool prior, bool next) override;

protected:
    void btnPriorClick() override { mPresenter.btnPriorClick(); }
    void btnNextClick() override { mPresenter.btnNextClick(); }

private:
    // Must stay declared before mPresenter, because members are built in declaration order and the
    // presenter is handed this form as its view.
    SPassphraseEdits mEdits;
    ConfirmPassphrasePresenter mPresenter;
};

} // namespace Qvt
