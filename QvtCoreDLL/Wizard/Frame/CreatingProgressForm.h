// The progress page, the last page of every image wizard: the creator's
// status lines with their time stamps and pictures, the overall percentage
// with its bar, and the elapsed time. Its logic is the ProgressController;
// the form shows it.
#pragma once

#include <QIcon>

#include <array>

#include "QvtCoreDLL/Wizard/Frame/ProgressController.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"

class QLabel;
class QProgressBar;
class QTimer;
class QTableWidget;

namespace Qvt {

class TfrmCreatingProgress final : public TWizardPageForm, public IProgressView {
public:
    explicit TfrmCreatingProgress(const SWizardServices& services = WizardServices());

    ProgressController& Controller() { return mController; }

    // The page protocol.
    void ThisPageShown(bool) override { mController.ThisPageShown(); }
    bool CancelThisPage() override { return mController.CancelThisPage(); }
    void UpdateButtons() override { mController.UpdateButtons(); }

    // IProgressView.
    void AddStatusLine(int image, const std::string& stamp, const std::string& text) override;
    void ShowPercent(uint32_t percent, const std::string& text) override;
    void ShowElapsed(const std::string& text) override;
    void EnableButtons(bool prior, bool finish, bool cancel) override;
    void RunTimer(bool on) override;
    void RepaintNow() override;

protected:
    void btnFinishClick() override { mController.btnFinishClick(); }
    void btnCancelClick() override { mController.btnCancelClick(); }
    void btnHelpClick() override { mController.btnHelpClick(); }

private:
    QTableWidget* lvStatusMessage;
    // Information, warning, error.
    std::array<QIcon, 3> ilImageList;
    QLabel* lblPercent;
    QLabel* lblTime;
    QProgressBar* cugProgressBar;
    QTimer* Timer;
    ProgressController mController;
};

} // namespace Qvt
