// The wizard frame's logic: one modal window that shows one page of the run
// at a time. Execute attaches the pages to the context and shows the first;
// the pages move with PriorPage and NextPage, which skip the pages that do
// not take part as the context stands; a close request asks the current page
// whether the run may end. When the window closes before the progress page
// reported success, the files the run created are deleted.
//
// The window itself is an IWizardView: the frame form (TfrmNewImageWizard)
// on screen, or a headless view in tests.
#pragma once

#include <string>

namespace Qvt {

class IWizardPage;
struct WizardContext;

class IWizardView {
public:
    virtual ~IWizardView() = default;
    // Makes the page part of the window, covering its client area, hidden.
    virtual void AttachPage(IWizardPage& page) = 0;
    virtual void SetPageVisible(IWizardPage& page, bool visible) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    // Shows the window modally; returns when it closed.
    virtual void RunModal() = 0;
    // Closes the window without asking anything.
    virtual void CloseWindow() = 0;
};

class WizardController {
public:
    explicit WizardController(IWizardView& view);
    WizardController(const WizardController&) = delete;
    WizardController& operator=(const WizardController&) = delete;

    // The wizard's title (UTF-8); each export sets its own.
    void SetTitle(std::string title) { mTitle = std::move(title); }
    const std::string& Title() const { return mTitle; }
    // Set by the progress page when the creator succeeded.
    void SetFinished(bool finished) { mFinished = finished; }
    bool Finished() const { return mFinished; }
    // Inside Execute.
    bool Running() const { return mContext != nullptr; }

    // Runs the wizard modally on `context` (1 to 16 pages): true when the
    // context carries no error at the end.
    bool Execute(WizardContext& context);

    // Makes page `index` the current page; the page must take part.
    void ShowPage(int index);
    // Whether a page that takes part lies before or after `page`.
    bool ExistsPriorPage(const IWizardPage& page) const;
    bool ExistsNextPage(const IWizardPage& page) const;
    // Shows the nearest such page; there must be one.
    void PriorPage(const IWizardPage& page);
    void NextPage(const IWizardPage& page);
    // Closes the window. While a page's ThisPageShown runs (the progress
    // page runs the creator there), the window closes once it returned.
    void CloseWizard(const IWizardPage& page);

    // The window's close button, Escape and the skin's close: the current
    // page's CancelThisPage decides; on true the window closes (as
    // CloseWizard does).
    void CloseRequested();

private:
    // The index of an attached page of this run.
    int IndexOf(const IWizardPage& page) const;
    // The nearest page from `from` in steps of `step` that takes part; -1
    // when there is none.
    int FindShowable(int from, int step) const;
    void Close();

    IWizardView& mView;
    std::string mTitle = "镜像制作向导";
    WizardContext* mContext = nullptr;
    bool mFinished = false;
    // Depth of ThisPageShown calls under way, and a close that waits for them.
    int mShowing = 0;
    bool mClosePending = false;
    bool mClosed = false;
};

} // namespace Qvt
