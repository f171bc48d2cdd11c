/*
 * Gives CWizardPage its base behaviour. Attach stores the context and the page's index. Every
 * navigation call reaches the WizardController through the context's wizardMainForm and passes the
 * page itself, so the controller can find its index.
 */
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardController.h"

namespace Qvt {

void CWizardPage::InitializeThisPage()
{
    // The base has nothing to load; it only asserts that the page was attached before it is shown.
    QVT_ASSERT(IsInitialized());
}

void CWizardPage::Attach(WizardContext& context, int pageIndex)
{
    mWizardContext = &context;
    mPageIndex = pageIndex;
}

WizardContext& CWizardPage::Context() const
{
    QVT_ASSERT(IsInitialized());
    return *mWizardContext;
}

WizardController& CWizardPage::Frame() const
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(mWizardContext->wizardMainForm != nullptr);
    return *mWizardContext->wizardMainForm;
}

bool CWizardPage::ExistsPriorPage() const
{
    return Frame().ExistsPriorPage(*this);
}

bool CWizardPage::ExistsNextPage() const
{
    return Frame().ExistsNextPage(*this);
}

void CWizardPage::PriorPage()
{
    Frame().PriorPage(*this);
}

void CWizardPage::NextPage()
{
    Frame().NextPage(*this);
}

void CWizardPage::CloseWizard()
{
    Frame().CloseWizard(*this);
}

bool CWizardPage::CancelWizard()
{
    // The cancelled error replaces whatever the context held, and it is set before the close so
    // that it is in place when Execute returns.
    Context().error.SetError(eQvtError_Cancelled, 0);
    CloseWizard();
    return true;
}

} // namespace Qvt
