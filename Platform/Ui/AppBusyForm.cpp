/*
 * Implements the busy dialog's two ways of running work. ShowModal starts a 100 ms timer whose
 * first tick runs the stored callback on the user-interface thread and ends the modal loop with
 * mrOk. RunThreadModal instead starts a worker thread, shows the modal loop again until the worker
 * reports it has finished, then joins it. Cancel, reached from the button and from CanClose while
 * a thread runs, raises the shared atomic stop flag and calls the caller's cancel hook only on the
 * first raise. Guarded turns any exception that escapes either kind of work into an error pair.
 */
#include "Platform/Ui/AppBusyForm.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

namespace Qvt {
namespace {

constexpr int kWidth = 360;
constexpr int kHeight = 80;
// The button sits at y = kHeight (80) and is 25 high, so 116 leaves 11 pixels below it; this
// height is used only while RunThreadModal runs.
constexpr int kHeightWithCancel = 116;

// What an exception that escaped the work leaves as the result.
template <class Work>
CErrorState Guarded(Work&& work)
{
    try {
        return work();
    } catch (const CComboError& error) {
        // A CComboError keeps its own pair; every other exception becomes eQvtError_Unknown with
        // 0.
        return error.ErrorState();
    } catch (...) {
        return CErrorState(eQvtError_Unknown, 0);
    }
}

} // namespace

TfrmAppBusy::TfrmAppBusy(QWidget* owner) : Ui::TForm(owner, "frmAppBusy", kWidth, kHeight)
{
    setWindowTitle(QStringLiteral("请稍候"));
    SetBorderIcons(false);

    lblMessage = new QLabel(this);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setGeometry(12, 16, kWidth - 24, kHeight - 32);
    lblMessage->setAlignment(Qt::AlignCenter);
    lblMessage->setWordWrap(true);
    QFont bold = font();
    bold.setBold(true);
    lblMessage->setFont(bold);
    lblMessage->setText(QStringLiteral("请稍候，程序正在进行数据处理......."));

    btnCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Centred across the width: (360 - 75) / 2 = 142, just under the label and outside the form
    // until the form is made taller.
    btnCancel->setGeometry((kWidth - 75) / 2, kHeight, 75, 25);
    btnCancel->hide();
    QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { Cancel(); });

    CallbackTimer = new QTimer(this);
    CallbackTimer->setObjectName(QStringLiteral("CallbackTimer"));
    // The first tick comes only after the modal loop is running, so the dialog is already on
    // screen when the callback starts.
    CallbackTimer->setInterval(100);
    QObject::connect(CallbackTimer, &QTimer::timeout, this, [this] { CallbackTimerTimer(); });
}

void TfrmAppBusy::SetMessage(std::string_view text)
{
    lblMessage->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void TfrmAppBusy::SetCallback(BusyCallback function, void* data1, void* data2)
{
    mCallback = function;
    mData1 = data1;
    mData2 = data2;
}

int TfrmAppBusy::ShowModal()
{
    // Started before the base ShowModal because that call blocks until the loop ends.
    CallbackTimer->start();
    return Ui::TForm::ShowModal();
}

void TfrmAppBusy::CallbackTimerTimer()
{
    // A tick queued before the timer stopped does nothing, so the callback
    // runs once even when it handles events itself.
    if (!CallbackTimer->isActive())
        return;
    CallbackTimer->stop();
    // An address below 0x10000 counts as no callback, and mResult keeps what it held.
    if (reinterpret_cast<uintptr_t>(mCallback) >= 0x10000) {
        mResult = Guarded([this] {
            CErrorState result;
            mCallback(&result, mData1, mData2);
            return result;
        });
    }
    // Ends with mrOk even when the callback failed; the pair is read from Result().
    SetModalResult(Ui::mrOk);
}

CErrorState TfrmAppBusy::RunThreadModal(ThreadWork work, std::function<void()> cancel)
{
    mCancel = std::move(cancel);
    setFixedSize(kWidth, kHeightWithCancel);
    btnCancel->setEnabled(true);
    btnCancel->show();
    SetCancelButton(btnCancel);
    // Reset before the thread starts. While mThreadRunning is set, CanClose turns every close
    // request into a cancel.
    mStop = false;
    mThreadRunning = true;

    CErrorState result;
    std::atomic<bool> finished{false};
    std::thread worker;
    try {
        // The thread holds references to work, result and finished, which are locals of this call,
        // so the join below must come before returning.
        worker = std::thread([this, &work, &result, &finished] {
            result = Guarded([&] { return work(mStop); });
            finished = true;
            // Queued so that SetModalResult runs on the user-interface thread and ends whichever
            // loop is current.
            QMetaObject::invokeMethod(this, [this] { SetModalResult(Ui::mrOk); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        mThreadRunning = false;
        return CErrorState(eQvtError_ThreadFailed, 0);
    }
    // The dialog stays until the work has returned, whatever else ends its
    // loop meanwhile; a loop that ended without a result was ended by the
    // application, which is going away: the work is cancelled and awaited.
    do {
        Ui::TForm::ShowModal();
        // The loop ended with finished still false and no modal result, which happens only when
        // something other than the worker ended it.
        if (!finished && ModalResult() == Ui::mrNone) {
            Cancel();
            break;
        }
    } while (!finished);
    worker.join();
    mThreadRunning = false;
    mCancel = nullptr;
    btnCancel->hide();
    setFixedSize(kWidth, kHeight);
    return result;
}

void TfrmAppBusy::Cancel()
{
    // exchange tells the first raise apart from later ones, so mCancel runs at most once per run;
    // the button is disabled on every call.
    const bool first = !mStop.exchange(true);
    btnCancel->setEnabled(false);
    if (first && mCancel)
        mCancel();
}

bool TfrmAppBusy::CanClose()
{
    if (!mThreadRunning)
        return true;
    Cancel();
    return false;
}

} // namespace Qvt
