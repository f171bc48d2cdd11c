// The encryption-type page: protection by a public key (rbtnPubKey) or by a
// passphrase (rbtnPassword). Its logic is the EncryptTypePresenter.
#pragma once

#include "QvtCoreDLL/Wizard/Pages/EncryptTypePresenter.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"

class QRadioButton;

namespace Qvt {

class TfrmEncryptType final : public TWizardPageForm, public IEncryptTypeView {
public:
    explicit TfrmEncryptType(const SWizardServices& services = WizardServices());

    void InitializeThisPage() override;
    void UpdateButtons() override { mPresenter.UpdateButtons(); }

    // IEncryptTypeView.
    void ShowChoice(bool publicKey, bool available) override;
    bool PublicKeyChosen() const override;
    void EnableButtons(bool prior, bool next) override;

protected:
    void btnPriorClick() override { mPresenter.btnPriorClick(); }
    void btnNextClick() override { mPresenter.btnNextClick(); }

private:
    QRadioButton* rbtnPubKey;
    QRadioButton* rbtnPassword;
    EncryptTypePresenter mPresenter;
};

} // namespace Qvt
