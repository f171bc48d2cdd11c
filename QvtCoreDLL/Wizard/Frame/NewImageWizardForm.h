// The wizard frame: the one modal window of every image wizard, showing
// one page of the run at a time (pages are TWizardPageForm, docked over the
// frame's whole client area). Its logic is the WizardController; the form
// is that controller's window. The close button and Escape are close
// requests, which the current page decides.
#pragma once

#include <string>

#include "Platform/Ui/Form.h"
#include "QvtCoreDLL/Wizard/Frame/WizardController.h"

namespace Qvt {

class TfrmNewImageWizard final : public Ui::TForm, public IWizardView {
public:
    static constexpr int kWidth = 427;
    static constexpr int kHeight = 326;

    TfrmNewImageWizard();
    // The pages belong to whoever made them, not to the frame.
    ~TfrmNewImageWizard() override;

    WizardController& Controller() { return mController; }
    void SetTitle(std::string title) { mController.SetTitle(std::move(title)); }
    // Runs the wizard on `context`; true when it carries no error at the end.
    bool Execute(WizardContext& context) { return mController.Execute(context); }

    // IWizardView.
    void AttachPage(IWizardPage& page) override;
    void SetPageVisible(IWizardPage& page, bool visible) override;
    void SetCaption(const std::string& caption) override;
    void RunModal() override;
    void CloseWindow() override;

protected:
    bool CanClose() override;
    void reject() override;

private:
    WizardController mController{*this};
};

} // namespace Qvt
