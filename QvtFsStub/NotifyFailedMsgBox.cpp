/*
 * Asks, modally, what to do about a member whose file could not be created, and reports the
 * answer. The constructor lays out the path box and three buttons, and Execute fills the box and
 * runs the form. Skip and Skip all both end it with mrOk, so only mChoice, set by each button's
 * clicked handler, tells them apart.
 */
#include "QvtFsStub/NotifyFailedMsgBox.h"

#include <QPlainTextEdit>

#include "QvtFsStub/DialogControls.h"

using namespace Qvt;
using FsStub::MakeButton;
using FsStub::MakeLabel;

TfrmNotifyFailedMsgBox::TfrmNotifyFailedMsgBox() : Ui::TForm(nullptr, "frmNotifyFailedMsgBox", 297, 163)
{
    setWindowTitle(QStringLiteral("释放文件失败"));
    QFrame* panel = FsStub::MakePanel(this, {8, 8, 281, 116});
    QLabel* title = MakeLabel(panel, "Label1", QStringLiteral("释放以下文件时失败："), {10, 6, 261, 18});
    title->setAlignment(Qt::AlignCenter);
    // The path goes in a read-only text box made to look like a label, with no frame, the window's
    // background and no focus, so a long path can wrap and scroll.
    memMessage = new QPlainTextEdit(panel);
    memMessage->setObjectName(QStringLiteral("memMessage"));
    memMessage->setGeometry(10, 28, 261, 58);
    memMessage->setReadOnly(true);
    memMessage->setFrameStyle(QFrame::NoFrame);
    memMessage->setBackgroundRole(QPalette::Window);
    memMessage->viewport()->setAutoFillBackground(false);
    memMessage->setFocusPolicy(Qt::NoFocus);
    MakeLabel(panel, "Label2", QStringLiteral("你是否愿意跳过释放失败的文件？"), {10, 92, 261, 18});

    btnSkip = MakeButton(this, "btnSkip", QStringLiteral("跳过(&S)"), {8, 132, 89, 25});
    btnSkipAll = MakeButton(this, "btnSkipAll", QStringLiteral("全部跳过(&A)"), {104, 132, 89, 25});
    btnCancel = MakeButton(this, "btnCancel", QStringLiteral("取消(&C)"), {200, 132, 89, 25});
    SetButtonResult(btnSkip, Ui::mrOk);
    SetButtonResult(btnSkipAll, Ui::mrOk);
    SetButtonResult(btnCancel, Ui::mrCancel);
    SetDefaultButton(btnSkip);
    SetCancelButton(btnCancel);
    QObject::connect(btnSkip, &QPushButton::clicked, this, [this] { mChoice = FAILED_SKIP; });
    QObject::connect(btnSkipAll, &QPushButton::clicked, this, [this] { mChoice = FAILED_SKIP_ALL; });
    btnSkip->setFocus(Qt::OtherFocusReason);
}

bool TfrmNotifyFailedMsgBox::Execute(const QString& path)
{
    memMessage->setPlainText(path);
    // Any result but mrCancel counts as an answer; if neither skip button set it, mChoice still
    // holds FAILED_SKIP.
    return ShowModal() != Ui::mrCancel;
}
