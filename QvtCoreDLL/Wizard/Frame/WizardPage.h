// The page protocol: every page of an image wizard is an IWizardPage, which
// the frame (WizardController) attaches to the run's context and drives
// through four operations. CWizardPage is the base of every page: it keeps
// the context and the page's index, gives the protocol's base behaviour and
// the navigation each page's buttons use. The pages' forms derive from it
// (TWizardPageForm); tests drive pages without a screen.
#pragma once

#include <string>

namespace Qvt {

class WizardController;
struct WizardContext;

class IWizardPage {
public:
    virtual ~IWizardPage() = default;

    // Called every time the page is about to be shown: the page loads its
    // controls from the context and updates its buttons.
    virtual void InitializeThisPage() = 0;
    // Whether the page takes part in the run as the context stands; pages
    // that answer false are skipped in both directions.
    virtual bool CanShowThisPage() = 0;
    // The page became visible; `forward` when it came after the one before.
    virtual void ThisPageShown(bool forward) = 0;
    // The user tries to close the wizard while this page is shown: true
    // lets the window close.
    virtual bool CancelThisPage() = 0;

    // What the frame needs besides: the page's title (UTF-8), which the
    // frame's caption shows after the wizard's title, and its attachment.
    virtual std::string Caption() const = 0;
    virtual void Attach(WizardContext& context, int pageIndex) = 0;
    // -1 until attached.
    virtual int PageIndex() const = 0;
};

class CWizardPage : public IWizardPage {
public:
    // The base behaviour: nothing to load, always shown, nothing to do when
    // shown; a close request cancels the run (CancelWizard).
    void InitializeThisPage() override;
    bool CanShowThisPage() override { return true; }
    void ThisPageShown(bool) override {}
    bool CancelThisPage() override { return CancelWizard(); }

    void Attach(WizardContext& context, int pageIndex) override;
    int PageIndex() const override { return mPageIndex; }
    bool IsInitialized() const { return mWizardContext != nullptr; }

    // The run's context and frame; a page that is not attached is a
    // programming error.
    WizardContext& Context() const;
    WizardController& Frame() const;

    // Navigation from this page (the frame's operations for it).
    bool ExistsPriorPage() const;
    bool ExistsNextPage() const;
    void PriorPage();
    void NextPage();
    void CloseWizard();

    // The run ends cancelled: the error becomes {-99987, 0}, also after a
    // creator's failure (which the progress page has shown), so that the
    // export's caller shows nothing more; the wizard closes. Answers true.
    bool CancelWizard();

protected:
    WizardContext* mWizardContext = nullptr;
    int mPageIndex = -1;
};

} // namespace Qvt
