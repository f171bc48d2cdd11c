// The progress dialog of archive building and extraction. Both run on the
// user-interface thread: the dialog, shown modally, starts the work from its
// first timer tick, and every progress report the work sends sets the bars
// and the member's name, lets the application handle its pending messages
// (paint, Cancel, other windows) and answers -99987 once Cancel was clicked,
// so the work stops at its next report. The archive builder's library and
// the self-extracting program build it from this one source; the builder's
// copy takes the skin of its skin form, the program's stays plain.
#pragma once

#include <string_view>

#include "Base/ErrorState.h"
#include "Platform/Ui/Form.h"
#include "Shared/FsArchive/FSProgress.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace Qvt {

// The work the dialog runs: it gets the data given to RunWithProgress.
using FsWorkProc = CErrorState (*)(void* data);

class TfrmFsProgress : public Ui::TForm, public IFSProgress {
public:
    explicit TfrmFsProgress(QWidget* owner = nullptr);

    // The caption (UTF-8).
    void SetCaption(std::string_view caption);

    // Shows the dialog modally and runs `work` with `data` from its first
    // timer tick; the dialog closes when the work returns. Answers the
    // work's pair (an exception that escaped it: a CComboError's pair, else
    // {-99910, 0}); -99987 when the dialog was closed before the work began,
    // which then never runs.
    CErrorState RunWithProgress(FsWorkProc work, void* data);

    // Sets the controls that the flags name (FSProgress.h), answers -99987
    // once Cancel was clicked, then handles the application's pending
    // messages: a click that arrives now is seen at the next report.
    CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t memberPercent,
                               uint32_t overallPercent) override;

protected:
    // While the work runs, the close box is Cancel and the dialog stays.
    bool CanClose() override;
    // A dialog ended or hidden by its program while the work runs (done,
    // accept, hide) cancels the work: nobody could cancel it any more, and a
    // closed dialog must not end in a success.
    void hideEvent(QHideEvent* event) override;

private:
    void TimerTimer();
    void btnCancelClick();

    QLabel* Label1;
    QLabel* Label2;
    QLabel* lblFileName;
    QProgressBar* pbSubProgress;
    QProgressBar* pbProgress;
    QPushButton* btnCancel;
    QTimer* Timer;

    bool mCancelled = false;
    bool mWorking = false;
    bool mWorkRan = false;
    FsWorkProc mWork = nullptr;
    void* mWorkData = nullptr;
    CErrorState mResult;
};

} // namespace Qvt
