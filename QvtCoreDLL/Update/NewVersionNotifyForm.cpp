/*
 * Shows release news in a modal form with Update Now and Later buttons. SetNews keeps the download
 * address, converts the reply's RTF to plain display text, and enables Update Now only for an
 * address that passes IsDownloadAddress. ShowNews calls SetNews and then returns ShowModal's
 * result. The Update Now click checks the address again and opens it with the shell.
 */
#include "QvtCoreDLL/Update/NewVersionNotifyForm.h"

#include <QPushButton>
#include <QTextEdit>

#include "Platform/Messages/WindowApi.h"
#include "Platform/Win32/ShellApi.h"
#include "QvtCoreDLL/Update/VersionReply.h"

namespace Qvt {
namespace {

constexpr int kNewVersionWidth = 420;
constexpr int kNewVersionHeight = 260;

} // namespace

TfrmNewVersionNotify::TfrmNewVersionNotify()
    : Ui::TForm(nullptr, "frmNewVersionNotify", kNewVersionWidth, kNewVersionHeight)
{
    setWindowTitle(QStringLiteral("Ormavel新版发布"));

    redtMessage = new QTextEdit(this);
    redtMessage->setObjectName(QStringLiteral("redtMessage"));
    // Keeps 10-pixel margins and ends at 210, above the buttons at 222.
    redtMessage->setGeometry(10, 10, kNewVersionWidth - 20, 200);
    redtMessage->setReadOnly(true);
    redtMessage->setAcceptRichText(false);
    redtMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    btnUpdateNow = new QPushButton(QStringLiteral("立即更新(&U)"), this);
    btnUpdateNow->setObjectName(QStringLiteral("btnUpdateNow"));
    // Both buttons are 95 wide, at 210 and 315, ending 10 pixels from the right edge.
    btnUpdateNow->setGeometry(kNewVersionWidth - 210, 222, 95, 25);
    btnCancel = new QPushButton(QStringLiteral("以后再说(&C)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(kNewVersionWidth - 105, 222, 95, 25);

    // Update Now also closes the form with mrOk after its handler opens the address; Later only
    // closes.
    SetButtonResult(btnUpdateNow, Ui::mrOk);
    SetButtonResult(btnCancel, Ui::mrCancel);
    SetDefaultButton(btnUpdateNow);
    SetCancelButton(btnCancel);
    QObject::connect(btnUpdateNow, &QPushButton::clicked, this, [this] { btnUpdateNowClick(); });
}

void TfrmNewVersionNotify::SetNews(const std::string& address, const std::string& news)
{
    mAddress = address;
    // Never read as HTML: the text goes in as plain text, whatever it holds.
    const std::string text = DisplayTextFromReply(PlainTextFromRtf(news));
    redtMessage->setPlainText(QString::fromStdString(text));
    // Each SetNews call resets the button from the same check the click uses.
    btnUpdateNow->setEnabled(IsDownloadAddress(mAddress));
}

int TfrmNewVersionNotify::ShowNews(const std::string& address, const std::string& news)
{
    SetNews(address, news);
    return ShowModal();
}

void TfrmNewVersionNotify::btnUpdateNowClick()
{
    // Checked again, so a click on a disabled or stale address opens nothing.
    if (!IsDownloadAddress(mAddress))
        return;
    // A shell that cannot open the page leaves nothing to report.
    Win32::ShellExecuteA(Win32::GetDesktopWindow(), "open", mAddress.c_str(), nullptr, nullptr,
                         Win32::SW_SHOWNORMAL);
}

} // namespace Qvt
