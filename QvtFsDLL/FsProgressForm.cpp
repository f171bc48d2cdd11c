/*
 * Builds the progress dialog's controls in code and runs one piece of work from inside its modal
 * loop. RunWithProgress stores the work, starts a 200 ms timer and shows the dialog. The first
 * tick stops the timer, runs the work under Guarded, and ends the dialog with OK or Cancel
 * depending on the result. Every way of closing while the work runs only raises mCancelled. The
 * next report then turns that flag into a cancelled answer.
 */
#include "QvtFsDLL/FsProgressForm.h"

#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "Platform/Ui/UiApplication.h"

namespace Qvt {
namespace {

constexpr int kWidth = 414;
constexpr int kHeight = 138;
constexpr int kMargin = 12;
// The bars span the width less both margins: 414 - 24 = 390 pixels.
constexpr int kBarWidth = kWidth - 2 * kMargin;

// The work's pair, also when an exception escaped it.
CErrorState Guarded(FsWorkProc work, void* data)
{
    // No exception leaves the timer slot into the event loop. A CComboError keeps its own pair;
    // anything else becomes unknown.
    try {
        return work(data);
    } catch (const CComboError& error) {
        return error.ErrorState();
    } catch (...) {
        return CErrorState(eQvtError_Unknown, 0);
    }
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    return label;
}

QProgressBar* MakeBar(QWidget* parent, const char* name, QRect geometry)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setGeometry(geometry);
    bar->setRange(0, 100);
    bar->setValue(0);
    return bar;
}

} // namespace

TfrmFsProgress::TfrmFsProgress(QWidget* owner) : Ui::TForm(owner, "frmFsProgress", kWidth, kHeight)
{
    Label2 = MakeLabel(this, "Label2", QStringLiteral("当前进度:"), {kMargin, 10, 64, 18});
    // The name starts just past the 64-pixel caption label and takes the rest of the bar's width.
    lblFileName = MakeLabel(this, "lblFileName", {}, {kMargin + 66, 10, kBarWidth - 66, 18});
    pbSubProgress = MakeBar(this, "pbSubProgress", {kMargin, 30, kBarWidth, 18});
    Label1 = MakeLabel(this, "Label1", QStringLiteral("总体进度:"), {kMargin, 56, 64, 18});
    pbProgress = MakeBar(this, "pbProgress", {kMargin, 76, kBarWidth, 18});

    btnCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // The button is centred: (414 - 75) / 2 = 169.
    btnCancel->setGeometry((kWidth - 75) / 2, 104, 75, 25);
    QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    SetCancelButton(btnCancel);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(200);
    QObject::connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
}

void TfrmFsProgress::SetCaption(std::string_view caption)
{
    setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
}

CErrorState TfrmFsProgress::RunWithProgress(FsWorkProc work, void* data)
{
    mWork = work;
    mWorkData = data;
    mWorkRan = false;
    mResult = {};
    Timer->start();
    ShowModal();
    // The timer is stopped here too, in case the dialog closed before the first tick.
    Timer->stop();
    // Closed before the first tick: nothing was done, so nothing is reported
    // as done.
    return mWorkRan ? mResult : CErrorState(eQvtError_Cancelled);
}

void TfrmFsProgress::TimerTimer()
{
    // A tick queued before the timer stopped does nothing: the reports pump
    // messages, and the work runs once.
    if (!Timer->isActive())
        return;
    // Stopping first makes the work run only once, although its reports re-enter the event loop.
    Timer->stop();
    mWorkRan = true;
    mWorking = true;
    mResult = Guarded(mWork, mWorkData);
    mWorking = false;
    SetModalResult(mResult.IsntError() ? Ui::mrOk : Ui::mrCancel);
}

CErrorState TfrmFsProgress::UpdateProgress(uint32_t flags, const char* text, uint32_t memberPercent,
                                           uint32_t overallPercent)
{
    if (flags & FS_PROGRESS_TEXT) {
        // A long name keeps its start and end.
        const QString name = QString::fromUtf8(text);
        // The name is elided to the label's current width in its own font.
        lblFileName->setText(lblFileName->fontMetrics().elidedText(name, Qt::ElideMiddle, lblFileName->width()));
    }
    if (flags & FS_PROGRESS_MEMBER)
        pbSubProgress->setValue(static_cast<int>(memberPercent));
    if (flags & FS_PROGRESS_OVERALL)
        pbProgress->setValue(static_cast<int>(overallPercent));
    // The flag is read before pumping. A click handled during ProcessMessages counts only at the
    // next report, so one more piece may be written.
    const CErrorState result = mCancelled ? CErrorState(eQvtError_Cancelled) : CErrorState();
    Ui::ProcessMessages();
    return result;
}

bool TfrmFsProgress::CanClose()
{
    // When idle, the dialog closes normally. If the work never ran, RunWithProgress then answers
    // cancelled.
    if (!mWorking)
        return true;
    btnCancelClick();
    return false;
}

void TfrmFsProgress::hideEvent(QHideEvent* event)
{
    // A spontaneous hide is the window system's (minimising): the work goes on.
    if (mWorking && !event->spontaneous())
        btnCancelClick();
    Ui::TForm::hideEvent(event);
}

void TfrmFsProgress::btnCancelClick()
{
    // This only sets the flag; the work stops when its next report answers cancelled.
    mCancelled = true;
}

} // namespace Qvt
