/*
 * Hosts the wizard's pages in one modal form as WizardController's view. AttachPage makes each
 * page a child sized to the frame, then hides it. SetPageVisible shows a page and focuses its
 * first control. During a run, a close request goes to the controller and the window stays open.
 */
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"

namespace Qvt {
namespace {

TWizardPageForm& FormOf(IWizardPage& page)
{
    // Every page given to the frame must be a TWizardPageForm; the assertion catches any other
    // IWizardPage.
    auto* form = dynamic_cast<TWizardPageForm*>(&page);
    QVT_ASSERT(form != nullptr);
    return *form;
}

} // namespace

TfrmNewImageWizard::TfrmNewImageWizard() : Ui::TForm(nullptr, "frmNewImageWizard", kWidth, kHeight)
{
    setWindowTitle(QString::fromStdString(mController.Title()));
    SetBorderIcons(true);
}

TfrmNewImageWizard::~TfrmNewImageWizard()
{
    // The pages are unparented first, so Qt's deletion of children does not destroy pages that
    // belong to their makers.
    for (TWizardPageForm* page : findChildren<TWizardPageForm*>(QString(), Qt::FindDirectChildrenOnly))
        page->setParent(nullptr);
}

void TfrmNewImageWizard::AttachPage(IWizardPage& page)
{
    TWizardPageForm& form = FormOf(page);
    form.setParent(this, Qt::Widget);
    form.setFixedSize(size());
    form.move(0, 0);
    form.setEnabled(true);
    form.hide();
}

void TfrmNewImageWizard::SetPageVisible(IWizardPage& page, bool visible)
{
    TWizardPageForm& form = FormOf(page);
    form.setVisible(visible);
    if (visible)
        form.FocusFirstControl();
}

void TfrmNewImageWizard::SetCaption(const std::string& caption)
{
    setWindowTitle(QString::fromStdString(caption));
}

void TfrmNewImageWizard::RunModal()
{
    (void)ShowModal();
}

void TfrmNewImageWizard::CloseWindow()
{
    done(Ui::mrOk);
}

bool TfrmNewImageWizard::CanClose()
{
    // Outside a run there is no page to ask.
    if (!mController.Running())
        return true;
    mController.CloseRequested();
    return false;
}

void TfrmNewImageWizard::reject()
{
    // While no run is active, Escape does nothing; during a run it becomes a close request.
    if (mController.Running())
        mController.CloseRequested();
}

} // namespace Qvt
