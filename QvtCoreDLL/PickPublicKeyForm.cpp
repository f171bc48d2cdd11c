/*
 * A wizard page for picking a public key from a list. The constructor places the list frame inside
 * a panel that sits between the description and the bevel, and passes the list's model and the PKI
 * access to a presenter that drives the page. The form is also the presenter's view, so the
 * presenter turns the Prior and Next buttons on or off through EnableButtons.
 */
#include "QvtCoreDLL/PickPublicKeyForm.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "QvtCoreDLL/PubKeyListFrame.h"

namespace Qvt {
namespace {

// The one-line description needs little room; the list takes the rest.
constexpr int kDescriptionHeight = 40;
// The list starts 6 pixels below the description, which begins at 4 and is 40 high: 4 + 40 + 6 =
// 50.
constexpr int kListTop = 4 + kDescriptionHeight + 6;

} // namespace

TfrmPickPublicKey::TfrmPickPublicKey(const SWizardServices& services, IPkiPageAccess& pki)
    : TWizardPageForm("frmPickPublicKey", QStringLiteral("选择公钥"), services),
      pnlPubKeyList(new QFrame(this)),
      frmPubKeyList(new TfrmPubKeyList(pnlPubKeyList, pki)),
      mPresenter(*this, *this, frmPubKeyList->Model(), pki)
{
    SetDescription(QStringLiteral("请选择加密镜像的公钥密码"));
    SetHelpTopic(PickPublicKeyPresenter::kHelpTopic);
    Memo1->setGeometry(8, 4, 411, kDescriptionHeight);
    lblDescription->setGeometry(12, 10, 387, kDescriptionHeight - 14);

    pnlPubKeyList->setObjectName(QStringLiteral("pnlPubKeyList"));
    // The panel fills down to 6 pixels above the bevel; with the bevel's top at 300 its height is
    // 300 - 6 - 50 = 244.
    pnlPubKeyList->setGeometry(8, kListTop, 411, Bevel1->geometry().top() - 6 - kListTop);
    auto* layout = new QVBoxLayout(pnlPubKeyList);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frmPubKeyList);
    // Next stays off until the presenter turns it on through EnableButtons.
    btnNext->setEnabled(false);
}

void TfrmPickPublicKey::InitializeThisPage()
{
    TWizardPageForm::InitializeThisPage();
    mPresenter.InitializeThisPage();
}

void TfrmPickPublicKey::ThisPageShown(bool forward)
{
    TWizardPageForm::ThisPageShown(forward);
    // The list takes focus each time the page is shown, so keyboard selection works at once.
    frmPubKeyList->ListView()->setFocus(Qt::OtherFocusReason);
}

void TfrmPickPublicKey::EnableButtons(bool prior, bool next)
{
    btnPrior->setEnabled(prior);
    btnNext->setEnabled(next);
}

} // namespace Qvt
