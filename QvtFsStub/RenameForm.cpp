/*
 * Asks for a new name for a member's file and keeps it. mName starts as the current name: it fills
 * the read-only edit, and every change to the new-name edit is compared with it to decide whether
 * OK is on. Only a click on OK copies the typed text into it, so Name() is the new name after OK
 * and the current one otherwise.
 */
#include "QvtFsStub/RenameForm.h"

#include <QLineEdit>

#include "QvtFsStub/DialogControls.h"

using namespace Qvt;
using FsStub::MakeButton;
using FsStub::MakeLabel;

TfrmRenameForm::TfrmRenameForm(QWidget* owner, const QString& name)
    : Ui::TForm(owner, "frmRenameForm", 266, 152), mName(name)
{
    setWindowTitle(QStringLiteral("重命名"));
    QFrame* panel = FsStub::MakePanel(this, {8, 8, 250, 104});
    MakeLabel(panel, "Label1", QStringLiteral("重命名文件:"), {8, 6, 234, 18});
    edtOrgFileName = new QLineEdit(name, panel);
    edtOrgFileName->setObjectName(QStringLiteral("edtOrgFileName"));
    edtOrgFileName->setGeometry(8, 24, 234, 24);
    edtOrgFileName->setReadOnly(true);
    edtOrgFileName->setFocusPolicy(Qt::NoFocus);
    edtOrgFileName->setBackgroundRole(QPalette::Window);
    // Shows the start of a name too long for the edit.
    edtOrgFileName->setCursorPosition(0);
    MakeLabel(panel, "Label2", QStringLiteral("重命名文件:"), {8, 54, 234, 18});
    edtNewFileName = new QLineEdit(panel);
    edtNewFileName->setObjectName(QStringLiteral("edtNewFileName"));
    edtNewFileName->setGeometry(8, 72, 234, 24);

    btnOK = MakeButton(this, "btnOK", QStringLiteral("确定(&K)"), {96, 120, 78, 25});
    btnOK->setEnabled(false);
    btnCancel = MakeButton(this, "btnCancel", QStringLiteral("取消(&C)"), {180, 120, 78, 25});
    SetButtonResult(btnOK, Ui::mrOk);
    SetButtonResult(btnCancel, Ui::mrCancel);
    SetDefaultButton(btnOK);
    SetCancelButton(btnCancel);

    QObject::connect(edtNewFileName, &QLineEdit::textChanged, this, [this] { edtNewFileNameChange(); });
    QObject::connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    edtNewFileName->setFocus(Qt::OtherFocusReason);
}

bool TfrmRenameForm::Execute()
{
    return ShowModal() == Ui::mrOk;
}

void TfrmRenameForm::edtNewFileNameChange()
{
    const QString name = edtNewFileName->text();
    // Compared case-sensitively: for "a.txt", typing "A.txt" turns OK on, while "a.txt" or an
    // empty text keeps it off.
    btnOK->setEnabled(!name.isEmpty() && name != mName);
}

void TfrmRenameForm::btnOKClick()
{
    mName = edtNewFileName->text();
}
