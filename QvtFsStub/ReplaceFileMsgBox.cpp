/*
 * Asks what to do with a member whose file already exists and keeps the answer. The four answer
 * buttons each end the form with mrOk and record their EReplaceChoice in mChoice, and Cancel alone
 * ends it with mrCancel. Rename opens TfrmRenameForm over this form and ends this form only when a
 * new name was confirmed.
 */
#include "QvtFsStub/ReplaceFileMsgBox.h"

#include "QvtFsStub/DialogControls.h"
#include "QvtFsStub/RenameForm.h"

using namespace Qvt;
using FsStub::MakeButton;
using FsStub::MakeLabel;

TfrmReplaceFileMsgBox::TfrmReplaceFileMsgBox() : Ui::TForm(nullptr, "frmReplaceFileMsgBox", 297, 163)
{
    setWindowTitle(QStringLiteral("确认文件替换"));
    QFrame* panel = FsStub::MakePanel(this, {8, 8, 281, 88});
    MakeLabel(panel, "Label1", QStringLiteral("下列文件已经存在"), {10, 8, 261, 18});
    lblFileName = MakeLabel(panel, "lblFileName", {}, {10, 32, 261, 18});
    MakeLabel(panel, "Label2", QStringLiteral("你是否愿意替换已经存在的文件？"), {10, 60, 261, 18});

    // Two rows of three; the tab order follows them, Yes first.
    btnYes = MakeButton(this, "btnYes", QStringLiteral("是(&Y)"), {8, 102, 89, 25});
    btnAllYes = MakeButton(this, "btnAllYes", QStringLiteral("全部选是(&A)"), {104, 102, 89, 25});
    btnNo = MakeButton(this, "btnNo", QStringLiteral("否(&N)"), {200, 102, 89, 25});
    btnAllNo = MakeButton(this, "btnAllNo", QStringLiteral("全部否定(&L)"), {8, 132, 89, 25});
    btnRename = MakeButton(this, "btnRename", QStringLiteral("重命名(&R)"), {104, 132, 89, 25});
    btnCancel = MakeButton(this, "btnCancel", QStringLiteral("取消(&C)"), {200, 132, 89, 25});

    const std::pair<QPushButton*, EReplaceChoice> answers[] = {
        {btnYes, REPLACE_YES}, {btnAllYes, REPLACE_YES_TO_ALL}, {btnNo, REPLACE_NO}, {btnAllNo, REPLACE_NO_TO_ALL}};
    for (const auto& [button, choice] : answers) {
        SetButtonResult(button, Ui::mrOk);
        // Copied to a plain variable because a lambda cannot capture a structured binding before
        // C++20.
        const EReplaceChoice answer = choice;
        QObject::connect(button, &QPushButton::clicked, this, [this, answer] { mChoice = answer; });
    }
    SetButtonResult(btnCancel, Ui::mrCancel);
    SetCancelButton(btnCancel);
    QObject::connect(btnRename, &QPushButton::clicked, this, [this] { btnRenameClick(); });
    btnYes->setFocus(Qt::OtherFocusReason);
}

bool TfrmReplaceFileMsgBox::Execute(const QString& name)
{
    mName = name;
    // Only the label is shortened, in the middle, to its width; mName keeps the whole name for the
    // rename form.
    lblFileName->setText(lblFileName->fontMetrics().elidedText(name, Qt::ElideMiddle, lblFileName->width()));
    return ShowModal() != Ui::mrCancel;
}

void TfrmReplaceFileMsgBox::btnRenameClick()
{
    TfrmRenameForm rename(this, mName);
    // A cancelled rename leaves this question open, with its choice and name unchanged.
    if (!rename.Execute())
        return;
    mName = rename.Name();
    mChoice = REPLACE_RENAME;
    // Ends the form as the answer buttons do, so Execute reports an answer.
    SetModalResult(Ui::mrOk);
}
