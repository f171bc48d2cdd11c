/*
 * Drives a modal wizard run over the pages stored in the context. Execute attaches each page,
 * shows page 0 and runs the view modally. Afterwards it deletes the run's created files unless the
 * progress page called SetFinished(true). Navigation goes through FindShowable, which skips pages
 * whose CanShowThisPage answers false. ShowPage calls ThisPageShown under a depth counter; Close
 * only records itself while that counter is above zero, and the outermost ShowPage carries it out.
 */
#include "QvtCoreDLL/Wizard/Frame/WizardController.h"

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Wizard/Frame/CreatedFiles.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"

namespace Qvt {

WizardController::WizardController(IWizardView& view) : mView(view) {}

bool WizardController::Execute(WizardContext& context)
{
    QVT_ASSERT(context.wizardPageCount > 0);
    QVT_ASSERT(context.wizardPageCount <= kMaxWizardPages);
    // Per-run flags and the error are reset here, so one controller can run several times. The
    // context must outlive the call, since mContext points at it until the end.
    mContext = &context;
    mFinished = false;
    mClosed = false;
    mClosePending = false;
    context.error.ClearError();
    context.wizardMainForm = this;
    for (int i = 0; i < context.wizardPageCount; ++i) {
        IWizardPage* page = context.wizardPages[i];
        QVT_ASSERT(page != nullptr);
        mView.AttachPage(*page);
        // Each page learns its index here, and IndexOf later asserts that the page stored at that
        // index is the same object.
        page->Attach(context, i);
    }
    // Set before ShowPage, so the "old" page ShowPage hides is page 0 itself, which it then shows
    // again.
    context.currentWizardPageIndex = 0;
    ShowPage(0);
    // The first page may already have ended the run.
    if (!mClosed)
        mView.RunModal();
    // Any close without SetFinished(true), a cancel included, counts as unfinished.
    if (!mFinished)
        DeleteCreatedFiles(context);
    // Clearing mContext makes Running false, so later Escape presses on the page forms are
    // ignored.
    mContext = nullptr;
    return context.error.IsntError();
}

int WizardController::IndexOf(const IWizardPage& page) const
{
    QVT_ASSERT(mContext != nullptr);
    const int index = page.PageIndex();
    QVT_ASSERT(index >= 0 && index < mContext->wizardPageCount && mContext->wizardPages[index] == &page);
    return index;
}

int WizardController::FindShowable(int from, int step) const
{
    // The search starts one step past from and stops at either end: from 2 with step -1 it tries
    // 1, then 0, then returns -1.
    for (int i = from + step; i >= 0 && i < mContext->wizardPageCount; i += step) {
        if (mContext->wizardPages[i]->CanShowThisPage())
            return i;
    }
    return -1;
}

void WizardController::ShowPage(int index)
{
    QVT_ASSERT(mContext != nullptr);
    QVT_ASSERT(index >= 0 && index < mContext->wizardPageCount);
    IWizardPage& page = *mContext->wizardPages[index];
    QVT_ASSERT(page.CanShowThisPage());

    const int oldIndex = mContext->currentWizardPageIndex;
    mView.SetPageVisible(*mContext->wizardPages[oldIndex], false);
    mContext->currentWizardPageIndex = index;
    mView.SetCaption(mTitle + " - " + page.Caption());
    page.InitializeThisPage();
    mView.SetPageVisible(page, true);

    struct SShowing {
        int& depth;
        explicit SShowing(int& d) : depth(d) { ++depth; }
        ~SShowing() { --depth; }
    };
    {
        // The guard keeps mShowing raised for the whole ThisPageShown call, even if it throws. A
        // Close issued from inside, as the progress page's creator run may do, is therefore only
        // recorded.
        const SShowing showing(mShowing);
        // On the first show, forward is false, since 0 < 0 fails.
        page.ThisPageShown(oldIndex < index);
    }
    // A nested ShowPage made from inside ThisPageShown leaves the deferred close to its outermost
    // caller.
    if (mShowing == 0 && mClosePending)
        Close();
}

bool WizardController::ExistsPriorPage(const IWizardPage& page) const
{
    return FindShowable(IndexOf(page), -1) >= 0;
}

bool WizardController::ExistsNextPage(const IWizardPage& page) const
{
    return FindShowable(IndexOf(page), +1) >= 0;
}

void WizardController::PriorPage(const IWizardPage& page)
{
    const int prior = FindShowable(IndexOf(page), -1);
    QVT_ASSERT(prior >= 0);
    ShowPage(prior);
}

void WizardController::NextPage(const IWizardPage& page)
{
    const int next = FindShowable(IndexOf(page), +1);
    QVT_ASSERT(next >= 0);
    ShowPage(next);
}

void WizardController::CloseWizard(const IWizardPage& page)
{
    (void)IndexOf(page);
    Close();
}

void WizardController::CloseRequested()
{
    QVT_ASSERT(mContext != nullptr);
    const int index = mContext->currentWizardPageIndex;
    QVT_ASSERT(index >= 0 && index < mContext->wizardPageCount && mContext->wizardPages[index] != nullptr);
    // The base CancelThisPage already closes by itself, so this second Close either returns early
    // or marks the pending close again.
    if (mContext->wizardPages[index]->CancelThisPage())
        Close();
}

void WizardController::Close()
{
    // CloseWindow is called at most once per run.
    if (mClosed)
        return;
    if (mShowing > 0) {
        mClosePending = true;
        return;
    }
    mClosePending = false;
    mClosed = true;
    mView.CloseWindow();
}

} // namespace Qvt
