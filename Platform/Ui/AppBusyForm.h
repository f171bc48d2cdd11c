// The busy dialog: a small form that asks the user to wait while work runs.
// Shown modally it runs a caller's function on the user-interface thread
// from its first timer tick, so the dialog is on screen and modal while the
// function works, and closes when it returns. A second way runs work on a
// thread of its own while the dialog's loop keeps the program alive, with a
// Cancel button that raises a stop flag the work polls. The form can also be
// shown without waiting, and hidden and freed by whoever made it.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>

#include "Base/ErrorState.h"
#include "Platform/Ui/Form.h"

class QLabel;
class QPushButton;
class QTimer;

namespace Qvt {

// The function the busy dialog runs: it fills the pair its first argument
// points to (and returns that pointer, which the dialog does not need) and
// gets the two data it was given. A function pointer below 0x10000 counts as
// no function.
using BusyCallback = CErrorState* (*)(CErrorState* result, void* data1, void* data2);

class TfrmAppBusy : public Ui::TForm {
public:
    explicit TfrmAppBusy(QWidget* owner = nullptr);

    // The text the dialog shows (UTF-8).
    void SetMessage(std::string_view text);
    void SetCallback(BusyCallback function, void* data1, void* data2);

    // Enables CallbackTimer, then shows the form modally; the timer's first
    // tick runs the callback once and ends the loop with mrOk.
    int ShowModal() override;

    // The callback's pair once the loop ended: {0, 0} without a callback;
    // a CComboError that escaped it gives its pair, any other exception
    // {-99910, 0}.
    CErrorState Result() const { return mResult; }

    // Runs `work` on a thread of its own while the form is shown modally
    // with a "取消(&C)" button. The button (also Escape and the close button)
    // raises the stop flag, calls `cancel` when there is one (so that work
    // blocked elsewhere can be told at once) and waits for the work to
    // notice; the form closes when the work returns. When the application's
    // loop ends meanwhile, the form cancels the same way and waits for the
    // work without showing itself again. Answers the work's pair
    // (exceptions as for the callback), or {-99999, 0} when the thread
    // cannot start.
    using ThreadWork = std::function<CErrorState(const std::atomic<bool>& stop)>;
    CErrorState RunThreadModal(ThreadWork work, std::function<void()> cancel = {});

protected:
    bool CanClose() override;

private:
    void CallbackTimerTimer();
    void Cancel();

    QLabel* lblMessage;
    QTimer* CallbackTimer;
    QPushButton* btnCancel;

    CErrorState mResult;
    BusyCallback mCallback = nullptr;
    void* mData1 = nullptr;
    void* mData2 = nullptr;

    bool mThreadRunning = false;
    std::atomic<bool> mStop{false};
    std::function<void()> mCancel;
};

} // namespace Qvt
