/*
 * Lays out the new-passphrase dialog, sends both edits' changes to NewPassphrasePresenter, and
 * runs the dialog modally for the core through Execute. The form is the presenter's view, so
 * EnableOk, ClearEdits and ShowQuality come back here.
 */
#include "QvtCoreDLL/Wizard/Pages/NewPassphraseForm.h"

#include <QPushButton>

#include "Platform/Ui/PasswordEdit.h"

namespace Qvt {
namespace {

constexpr int kWidth = 384;
constexpr int kHeight = 154;

QPushButton* NewFooterButton(QWidget* parent, const char* name, const QString& text, int x)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    // Footer buttons sit 37 pixels above the bottom edge. OK at 192 and Cancel at 288 are each 80
    // wide, which leaves a 16-pixel gap between them and a 16-pixel margin before 384.
    button->setGeometry(x, kHeight - 37, 80, 25);
    return button;
}

} // namespace

TfrmNewPassphrase::TfrmNewPassphrase()
    : Ui::TForm(nullptr, "frmNewPassphrase", kWidth, kHeight),
      mEdits(this, QPoint(16, 14), 112, kWidth - 16,
             [this](const CSecureString& text) { mPresenter.edtPassphraseChange(text); },
             [this](const CSecureString& text) { mPresenter.edtPassphrase2Change(text); }),
      btnOk(NewFooterButton(this, "btnOk", QStringLiteral("确定(&K)"), kWidth - 192)),
      btnCancel(NewFooterButton(this, "btnCancel", QStringLiteral("取消(&C)"), kWidth - 96)),
      mPresenter(*this)
{
    setWindowTitle(QStringLiteral("请输入密码"));
    btnOk->setEnabled(false);
    SetButtonResult(btnOk, Ui::mrOk);
    SetButtonResult(btnCancel, Ui::mrCancel);
    SetDefaultButton(btnOk);
    SetCancelButton(btnCancel);
    // Cancel's click wipes the entries, and the button also ends the dialog with mrCancel.
    QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { mPresenter.btnCancelClick(); });
    // Typing starts in the first edit.
    mEdits.edtPassphrase->setFocus(Qt::OtherFocusReason);
}

bool TfrmNewPassphrase::Execute()
{
    if (ShowModal() == Ui::mrOk)
        return true;
    // Also when the window's close button ended it.
    mPresenter.btnCancelClick();
    return false;
}

void TfrmNewPassphrase::EnableOk(bool enabled)
{
    btnOk->setEnabled(enabled);
}

std::unique_ptr<Core::INewPassphraseDialog> MakeNewPassphraseDialog()
{
    return std::make_unique<TfrmNewPassphrase>();
}

} // namespace Qvt
