/*
 * Shows the first-use notice before a version check as a fixed-layout modal form: read-only notice
 * text, a "don't remind me again" check box and OK, Cancel and Help buttons. AskBeforeCheck asks
 * DecideFirstUseNotice whether the form is needed at all and shows it only for Show. The button
 * handlers write the version check's settings from the check box. OK records the box's state, and
 * Cancel with the box ticked asks for confirmation before it silences the notice and turns
 * automatic checks off.
 */
#include "QvtCoreDLL/Update/AutoUpdateMsgBox.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "Platform/Ui/MessageBox.h"
#include "QvtCoreDLL/Help/Help.h"
#include "QvtCoreDLL/Update/AutoUpdateSettings.h"

namespace Qvt {
namespace {

constexpr int kAutoUpdateWidth = 420;
constexpr int kAutoUpdateHeight = 236;
// Topic that the Help button passes to ShowHelpTopic.
constexpr uint32_t kHelpTopic = 0x80000017;

// Every button gets the same 90 by 25 size; callers choose only the position.
QPushButton* Button(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, y, 90, 25);
    return button;
}

} // namespace

TfrmAutoUpdateMsgBox::TfrmAutoUpdateMsgBox()
    : Ui::TForm(nullptr, "frmAutoUpdateMsgBox", kAutoUpdateWidth, kAutoUpdateHeight)
{
    setWindowTitle(QStringLiteral("新版本检测"));

    mmoMemo = new QPlainTextEdit(this);
    mmoMemo->setObjectName(QStringLiteral("mmoMemo"));
    // The width minus 20 leaves a 10-pixel margin on each side, from 10 to 410 in the 420-pixel
    // form.
    mmoMemo->setGeometry(10, 10, kAutoUpdateWidth - 20, 140);
    mmoMemo->setReadOnly(true);
    mmoMemo->setPlainText(QStringLiteral(
        "        Ormavel将开始检测最新版本。为了程序正常运行，请配置防火墙软件允许Ormavel访问互联网。"
        "如果您使用代理服务器上网，您可以试试由Ormavel自动检测配置，如果不能成功，请到"
        "\"设置\",\"选项\"配置您的代理服务。\n"
        "\n"
        "        更多信息请查阅帮助文件。"));

    ckbDisablePrompt = new QCheckBox(QStringLiteral("我已经知道了，下次不再提醒"), this);
    ckbDisablePrompt->setObjectName(QStringLiteral("ckbDisablePrompt"));
    ckbDisablePrompt->setGeometry(10, 160, kAutoUpdateWidth - 20, 22);
    ckbDisablePrompt->setChecked(false);

    // At x 116, 216 and 316 with width 90, the buttons sit 10 pixels apart and the last ends at
    // 406.
    btnOK = Button(this, "btnOK", QStringLiteral("知道了(&K)"), 116, 198);
    btnCancel = Button(this, "btnCancel", QStringLiteral("取消(&C)"), 216, 198);
    btnHelp = Button(this, "btnHelp", QStringLiteral("帮助(&H)"), 316, 198);
    // ShowModal returns these results, and AskBeforeCheck compares them with mrOk.
    SetButtonResult(btnOK, Ui::mrOk);
    SetButtonResult(btnCancel, Ui::mrCancel);
    SetDefaultButton(btnOK);
    SetCancelButton(btnCancel);
    QObject::connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    QObject::connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
}

// For Show, only OK lets the check go on, and any other way of closing gives false. GoOn gives
// true without a form. Stop and any value outside the three reach the final false.
bool TfrmAutoUpdateMsgBox::AskBeforeCheck(bool manual)
{
    switch (DecideFirstUseNotice(manual)) {
    case EFirstUseNotice::Show:
        return ShowModal() == Ui::mrOk;
    case EFirstUseNotice::GoOn:
        return true;
    case EFirstUseNotice::Stop:
        break;
    }
    return false;
}

void TfrmAutoUpdateMsgBox::btnOKClick()
{
    // The box's state is written either way, so an unticked box stores 0 and the notice stays on.
    WriteDisableAutoUpdateMsgBox(ckbDisablePrompt->isChecked());
}

void TfrmAutoUpdateMsgBox::btnCancelClick()
{
    // An unticked Cancel writes nothing, and the notice shows again next time.
    if (!ckbDisablePrompt->isChecked())
        return;
    const int answer = Ui::MessageBox(this,
                                      "请确认要永久禁止程序以后自动检测新版本吗？\n"
                                      " 您可以通过主程序的\"设置－选项\"再次允许程序检测新版本。",
                                      "Ormavel", Ui::MB_YESNO | Ui::MB_ICONQUESTION);
    // Only Yes writes. An interval of 0 makes DecideFirstUseNotice treat automatic checks as off,
    // so later automatic checks Stop and manual ones show the notice again.
    if (answer == Ui::IDYES) {
        WriteDisableAutoUpdateMsgBox(true);
        WriteAutoUpdateInterval(0);
    }
}

void TfrmAutoUpdateMsgBox::btnHelpClick()
{
    // Help shows the topic and leaves the form open.
    Core::ShowHelpTopic(kHelpTopic);
}

} // namespace Qvt
