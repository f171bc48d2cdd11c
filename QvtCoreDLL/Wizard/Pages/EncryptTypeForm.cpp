/*
 * Builds the encryption-type page on screen as two exclusive radio choices and acts as the
 * presenter's view. The presenter sets the choice and the buttons through ShowChoice and
 * EnableButtons, and reads the choice back through PublicKeyChosen. InitializeThisPage runs the
 * base page's behaviour before the presenter shows the context's choice.
 */
#include "QvtCoreDLL/Wizard/Pages/EncryptTypeForm.h"

#include <QButtonGroup>
#include <QPushButton>
#include <QRadioButton>

namespace Qvt {
namespace {

constexpr const char* kEncryptTypeDescription =
    "请设置加密类别的参数.\n关于公钥与传统加密算法的特性，请查阅帮助信息.\n\n"
    "设置完毕继续向导，请单击下一步按钮.\n更改已设置参数，请单击上一步按钮.\n取消设置并退出向导，请单击取消按钮.";

// Stacks the choices 40 pixels apart, starting 28 pixels below the top of the page's control area
// and inset 24 pixels from each side; row 1 sits at 68 pixels.
QRadioButton* NewChoice(QWidget* page, const char* name, const QString& text, int row)
{
    const QRect area = TWizardPageForm::kControlArea;
    auto* button = new QRadioButton(text, page);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(area.x() + 24, area.y() + 28 + row * 40, area.width() - 48, 24);
    return button;
}

} // namespace

TfrmEncryptType::TfrmEncryptType(const SWizardServices& services)
    : TWizardPageForm("frmEncryptType", QStringLiteral("选择加密方法"), services),
      rbtnPubKey(NewChoice(this, "rbtnPubKey", QStringLiteral("现代公钥加密算法(推荐使用)"), 0)),
      rbtnPassword(NewChoice(this, "rbtnPassword", QStringLiteral("传统口令加密算法"), 1)),
      mPresenter(*this, *this)
{
    SetDescription(QString::fromUtf8(kEncryptTypeDescription));
    SetHelpTopic(EncryptTypePresenter::kHelpTopic);
    // The group, owned by the page, makes the two choices exclusive: checking one unchecks the
    // other.
    auto* group = new QButtonGroup(this);
    group->addButton(rbtnPubKey);
    group->addButton(rbtnPassword);
    rbtnPubKey->setChecked(true);
    // Next stays off until the presenter's UpdateButtons enables it.
    btnNext->setEnabled(false);
}

void TfrmEncryptType::InitializeThisPage()
{
    TWizardPageForm::InitializeThisPage();
    mPresenter.InitializeThisPage();
}

void TfrmEncryptType::ShowChoice(bool publicKey, bool available)
{
    (publicKey ? rbtnPubKey : rbtnPassword)->setChecked(true);
    // Only the public-key choice is ever disabled, so a page without a key holder still has the
    // passphrase choice to use.
    rbtnPubKey->setEnabled(available);
}

bool TfrmEncryptType::PublicKeyChosen() const
{
    return rbtnPubKey->isChecked();
}

void TfrmEncryptType::EnableButtons(bool prior, bool next)
{
    btnPrior->setEnabled(prior);
    btnNext->setEnabled(next);
}

} // namespace Qvt
