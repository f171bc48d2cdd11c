/*
 * Drives the progress page. ThisPageShown puts NotifyEntry and the invoker into the context, runs
 * the creator until it returns, and records whether it succeeded or stopped. Notify turns each
 * report into a view call and an answer. CancelThisPage and UpdateButtons act on mRunning,
 * mSucceeded and mStopRequested.
 */
#include "QvtCoreDLL/Wizard/Frame/ProgressController.h"

#include <cstdio>
#include <exception>

#include "Base/ErrorTable.h"
#include "Base/QvtAssert.h"
#include "Platform/Ui/MessageBox.h"
#include "QvtCoreDLL/Wizard/Frame/CreatorWorker.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardController.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"
#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"

namespace Qvt {
namespace {

constexpr const char* kStopQuestion = "程序正在压制镜像文件，请确认要中断该操作?";
constexpr const char* kStopCaption = "中断确认";

} // namespace

ProgressController::ProgressController(CWizardPage& page, IProgressView& view, const SWizardServices& services)
    : mPage(page), mView(view), mServices(services)
{
}

void ProgressController::ThisPageShown()
{
    WizardContext& context = mPage.Context();
    QVT_ASSERT(context.processCallback != nullptr);
    mRunning = true;
    // The callback and its parameter point at this controller, so reports reach Notify. The
    // invoker lets a creator on a worker thread reach this thread.
    context.notifyCallback = &ProgressController::NotifyEntry;
    context.notifyCallbackParam = this;
    context.uiInvoker = &mServices.invoker;
    mElapsedSeconds = 0;
    mView.RunTimer(true);
    UpdateButtons();
    mView.RepaintNow();

    try {
        context.processCallback(context, context.processCallbackParam);
        mSucceeded = context.error.IsntError();
        // A cancelled result counts as a stop, which keeps Finish disabled.
        mStopRequested = context.error == CErrorState(eQvtError_Cancelled, 0);
    } catch (...) {
        // A creator that runs on this thread let an exception out: the run
        // failed, and says so as a creator on a worker would.
        const SCreatorFailure failure = MapCreatorException(std::current_exception());
        context.error = failure.error;
        mSucceeded = false;
        // After an exception the run counts as stopped as well, so Finish stays disabled.
        mStopRequested = true;
        if (!failure.silent) {
            char text[256];
            if (failure.line.empty())
                (void)ErrorText(failure.error.ErrorCode(), sizeof text, text);
            AddLine(2, failure.line.empty() ? std::string_view(text) : std::string_view(failure.line));
        }
    }
    mRunning = false;
    mView.RunTimer(false);
    mPage.Frame().SetFinished(mSucceeded);
    UpdateButtons();
}

bool ProgressController::CancelThisPage()
{
    // The flag is cleared first, so a No answer leaves it false and the close request is refused.
    mStopRequested = false;
    if (mRunning) {
        // The timer pauses while the question is open, so the elapsed time does not count the
        // wait.
        mView.RunTimer(false);
        if (mServices.messageBoxes.MessageBox(kStopQuestion, kStopCaption,
                                              Ui::MB_YESNO | Ui::MB_ICONQUESTION | Ui::MB_DEFBUTTON2) == Ui::IDYES)
            mStopRequested = true;
        mView.RunTimer(true);
    } else if (mSucceeded) {
        // After success, a close request acts as Finish and answers false, since the flag was just
        // cleared.
        btnFinishClick();
    } else {
        mStopRequested = mPage.CancelWizard();
    }
    return mStopRequested;
}

void ProgressController::UpdateButtons()
{
    // Prior is never enabled. Finish is enabled only after a success that was not stopped. Cancel
    // is enabled whenever the run has not succeeded, including while it runs.
    mView.EnableButtons(false, !mRunning && mSucceeded && !mStopRequested, !mSucceeded);
}

void ProgressController::btnFinishClick()
{
    QVT_ASSERT(mPage.Context().error.IsntError());
    mPage.CloseWizard();
}

void ProgressController::btnHelpClick()
{
    mServices.help.ShowHelpTopic(kHelpTopic);
}

void ProgressController::TimerTimer()
{
    ++mElapsedSeconds;
    mView.ShowElapsed(ElapsedText(mElapsedSeconds));
}

bool ProgressController::Notify(uint8_t kind, uint32_t value, std::string_view text)
{
    switch (kind) {
    case kNotifyInformation:
        AddLine(0, text);
        return mStopRequested;
    case kNotifyPercent:
        QVT_ASSERT(value <= 100);
        mView.ShowPercent(value, std::to_string(value) + "%");
        return mStopRequested;
    case kNotifyWarning:
        AddLine(1, text);
        return mStopRequested;
    case kNotifyError:
        AddLine(2, text);
        // An error line always asks the creator to stop, whatever the user chose.
        return true;
    default:
        QVT_ASSERT(kind <= kNotifyError);
        return true;
    }
}

bool ProgressController::NotifyEntry(void* param, uint8_t kind, uint32_t value, std::string_view text)
{
    QVT_ASSERT(param != nullptr);
    return static_cast<ProgressController*>(param)->Notify(kind, value, text);
}

void ProgressController::AddLine(int image, std::string_view text)
{
    mView.AddStatusLine(image, StampText(mServices.clock.LocalTime()), std::string(text));
}

std::string ProgressController::ElapsedText(uint32_t seconds)
{
    char text[32];
    // For example, 3725 seconds gives 3725/3600 = 1, 3725/60%60 = 2 and 3725%60 = 5, so the text
    // is "01:02:05". Hours above 99 take more digits.
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

std::string ProgressController::StampText(const Win32::SYSTEMTIME& time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02u-%02u %02u:%02u:%02u", unsigned{time.wMonth}, unsigned{time.wDay},
                  unsigned{time.wHour}, unsigned{time.wMinute}, unsigned{time.wSecond});
    return text;
}

} // namespace Qvt
