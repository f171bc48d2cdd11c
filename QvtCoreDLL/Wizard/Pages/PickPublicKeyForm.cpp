#include "QvtCoreDLL/Wizard/Pages/PickPublicKeyForm.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "QvtCoreDLL/Wizard/Pages/PubKeyListFrame.h"

namespace Qvt {
namespace {

// The one-line description needs little room; the list takes the rest but
// for the status line under it.
constexpr int kDescriptionHeight = 40;
constexpr int kListTop = 4 + kDescriptionHeight + 6;
constexpr int kStatusHeight = 18;

} // namespace

TfrmPickPublicKey::TfrmPickPublicKey(const SWizardServices& services, IPkiPageAccess& pki)
    : TWizardPageForm("frmPickPublicKey", QStringLiteral("选择公钥"), services),
      pnlPubKeyList(new QFrame(this)),
      frmPubKeyList(new TfrmPubKeyList(pnlPubKeyList, pki)),
      lblKeyListStatus(new QLabel(this)),
      mPresenter(*this, *this, frmPubKeyList->Model(), pki)
{
    SetDescription(QStringLiteral("请选择加密镜像的公钥密码"));
    SetHelpTopic(PickPublicKeyPresenter::kHelpTopic);
    Memo1->setGeometry(8, 4, 411, kDescriptionHeight);
    lblDescription->setGeometry(12, 10, 387, kDescriptionHeight - 14);

    pnlPubKeyList->setObjectName(QStringLiteral("pnlPubKeyList"));
    const int listBottom = Bevel1->geometry().top() - 6 - kStatusHeight;
    pnlPubKeyList->setGeometry(8, kListTop, 411, listBottom - kListTop);
    lblKeyListStatus->setObjectName(QStringLiteral("lblKeyListStatus"));
    lblKeyListStatus->setGeometry(8, listBottom + 2, 411, kStatusHeight - 2);
    auto* layout = new QVBoxLayout(pnlPubKeyList);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frmPubKeyList);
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
    frmPubKeyList->ListView()->setFocus(Qt::OtherFocusReason);
}

void TfrmPickPublicKey::ShowListStatus(const std::string& text)
{
    // A long line (a module's path) is shortened in its middle, so that its
    // start and the module's name show; the whole line is its tip.
    const QString whole = QString::fromStdString(text);
    lblKeyListStatus->setText(
        lblKeyListStatus->fontMetrics().elidedText(whole, Qt::ElideMiddle, lblKeyListStatus->width()));
    lblKeyListStatus->setToolTip(whole);
}

void TfrmPickPublicKey::EnableButtons(bool prior, bool next)
{
    btnPrior->setEnabled(prior);
    btnNext->setEnabled(next);
}

} // namespace Qvt
