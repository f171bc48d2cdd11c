/*
 * Carries the encryption choice between the context and the view: it is shown from the context at
 * each initialization and stored only on Next.
 */
#include "QvtCoreDLL/Wizard/Pages/EncryptTypePresenter.h"

#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"

namespace Qvt {

bool EncryptTypePresenter::PublicKeyAvailable() const
{
    return mPage.Context().pkiHelper != nullptr;
}

void EncryptTypePresenter::InitializeThisPage()
{
    const bool available = PublicKeyAvailable();
    mView.ShowChoice(available && mPage.Context().trueIfUsePubKey, available);
    UpdateButtons();
}

void EncryptTypePresenter::UpdateButtons()
{
    mView.EnableButtons(mPage.ExistsPriorPage(), mPage.ExistsNextPage());
}

void EncryptTypePresenter::btnPriorClick()
{
    mPage.PriorPage();
}

void EncryptTypePresenter::btnNextClick()
{
    // Stores false whenever no helper exists, whatever the view shows.
    mPage.Context().trueIfUsePubKey = PublicKeyAvailable() && mView.PublicKeyChosen();
    mPage.NextPage();
}

} // namespace Qvt
