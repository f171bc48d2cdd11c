/*
 * Builds the retry dialog's widgets at fixed positions in a 420 by 176 form and ties its buttons
 * to the form's results: try again returns mrRetry and is the default, and cancel returns
 * mrCancel. The caller puts the failure's text in with SetMessage before the dialog is shown, then
 * reads TryAgainWithForce once it closes.
 */
#include "QvtCoreDLL/Mount/TryAgainWithForceForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "QvtCoreDLL/Help/Help.h"

namespace Qvt {
namespace {

constexpr int kTryAgainWidth = 420;
constexpr int kTryAgainHeight = 176;
// The help page of the retry dialog.
constexpr uint32_t kTryAgainHelpTopic = 0x80000015;

} // namespace

TfrmTryAgainWithForce::TfrmTryAgainWithForce()
    : Ui::TForm(nullptr, "frmTryAgainWithForce", kTryAgainWidth, kTryAgainHeight)
{
    setWindowTitle(QStringLiteral("上次操作失败"));

    lblTitle = new QLabel(QStringLiteral("驱动程序执行上一操作时出错，出错信息: "), this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setGeometry(16, 12, 388, 20);

    // The message sits 16 pixels right of the title, below it, and is top-aligned and word-wrapped
    // in a 58-pixel-high box, so a long failure text starts at the top and runs down.
    lblMessage = new QLabel(this);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setGeometry(32, 36, 372, 58);
    lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblMessage->setWordWrap(true);

    ckbTryAgainWithForce = new QCheckBox(QStringLiteral("强制执行上一次操作(可能会造成数据丢失或系统不稳定)"), this);
    ckbTryAgainWithForce->setObjectName(QStringLiteral("ckbTryAgainWithForce"));
    ckbTryAgainWithForce->setGeometry(16, 104, 388, 20);

    btnHelp = new QPushButton(QStringLiteral("帮助(&H)"), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnHelp->setGeometry(16, 140, 80, 25);
    btnHelp->setVisible(false);
    // The buttons share the labels' right edge: 324 + 80 = 404, the same as 16 + 388 and 32 + 372.
    btnTryAgain = new QPushButton(QStringLiteral("再试(&T)"), this);
    btnTryAgain->setObjectName(QStringLiteral("btnTryAgain"));
    btnTryAgain->setGeometry(234, 140, 80, 25);
    btnCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(324, 140, 80, 25);

    SetButtonResult(btnTryAgain, Ui::mrRetry);
    SetButtonResult(btnCancel, Ui::mrCancel);
    SetDefaultButton(btnTryAgain);
    SetCancelButton(btnCancel);
    QObject::connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
}

void TfrmTryAgainWithForce::SetMessage(const QString& text)
{
    lblMessage->setText(text);
}

// Reads the box's state as the user left it, so it is meaningful only after the dialog has closed
// with mrRetry.
bool TfrmTryAgainWithForce::TryAgainWithForce() const
{
    return ckbTryAgainWithForce->isChecked();
}

void TfrmTryAgainWithForce::btnHelpClick()
{
    Core::ShowHelpTopic(kTryAgainHelpTopic);
}

} // namespace Qvt
