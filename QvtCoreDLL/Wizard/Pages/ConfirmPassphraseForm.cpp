/*
 * Builds the passphrase page. It places two passphrase edits whose changes go straight to the
 * presenter, and the form itself serves as the presenter's page and view.
 */
#include "QvtCoreDLL/Wizard/Pages/ConfirmPassphraseForm.h"

#include <QPushButton>

namespace Qvt {
namespace {

constexpr const char* kConfirmPassphraseDescription =
    "请输入密码，为了数据安全，建议密码长度至少8个字符.同时密码应该保存在秘密的地方. "
    "如果密码丢失，将不能存取此镜像的数据.\n\n"
    "设置完毕继续向导，请单击下一步按钮.\n更改已设置参数，请单击上一步按钮.\n取消设置并退出向导，请单击取消按钮.";

} // namespace

TfrmConfirmPassphrase::TfrmConfirmPassphrase(const SWizardServices& services)
    : TWizardPageForm("frmConfirmPassphrase", QStringLiteral("输入密码"), services),
      mEdits(this, kControlArea.topLeft() + QPoint(16, 20), 120, kControlArea.right() - 16,
             [this](const CSecureString& text) { mPresenter.edtPassphraseChange(text); },
             [this](const CSecureString& text) { mPresenter.edtPassphrase2Change(text); }),
      mPresenter(*this, *this)
{
    SetDescription(QString::fromUtf8(kConfirmPassphraseDescription));
    SetHelpTopic(ConfirmPassphrasePresenter::kHelpTopic);
    // Next stays off until the presenter's UpdateButtons enables it.
    btnNext->setEnabled(false);
}

void TfrmConfirmPassphrase::InitializeThisPage()
{
    TWizardPageForm::InitializeThisPage();
    mPresenter.InitializeThisPage();
}

void TfrmConfirmPassphrase::EnableButtons(bool prior, bool next)
{
    btnPrior->setEnabled(prior);
    btnNext->setEnabled(next);
}

} // namespace Qvt
