// The key page: the public key that will wrap a new image's master key,
// picked from the key list (the frame frmPubKeyList in the panel
// pnlPubKeyList). Its logic is the PickPublicKeyPresenter.
#pragma once

#include "QvtCoreDLL/Wizard/Pages/PickPublicKeyPresenter.h"
#include "QvtCoreDLL/Wizard/Pages/PkiPageAccess.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"

class QFrame;

namespace Qvt {

class TfrmPubKeyList;

class TfrmPickPublicKey final : public TWizardPageForm, public IPickPublicKeyView {
public:
    explicit TfrmPickPublicKey(const SWizardServices& services = WizardServices(),
                               IPkiPageAccess& pki = HalvornPkiPageAccess());

    bool CanShowThisPage() override { return mPresenter.CanShowThisPage(); }
    void InitializeThisPage() override;
    // The keyboard goes to the list.
    void ThisPageShown(bool forward) override;
    void UpdateButtons() override { mPresenter.UpdateButtons(); }

    // IPickPublicKeyView.
    void EnableButtons(bool prior, bool next) override;
    void ShowListStatus(const std::string& text) override;

private:
    QFrame* pnlPubKeyList;
    TfrmPubKeyList* frmPubKeyList;
    QLabel* lblKeyListStatus;
    PickPublicKeyPresenter mPresenter;
};

} // namespace Qvt
