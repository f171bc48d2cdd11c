#include "Platform/Ui/MessageBox.h"

#include <QMessageBox>
#include <QPushButton>

#include <vector>

#include "Platform/Ui/Form.h"
#include "Platform/Ui/Synchronize.h"
#include "Platform/Ui/UiApplication.h"

namespace Qvt::Ui {
namespace {

struct SButton {
    int answer;
    const char* text;
    const char* name;
};

constexpr SButton kOk{IDOK, "确定", "btnOK"};
constexpr SButton kCancel{IDCANCEL, "取消", "btnCancel"};
constexpr SButton kAbort{IDABORT, "中止(&A)", "btnAbort"};
constexpr SButton kRetry{IDRETRY, "重试(&R)", "btnRetry"};
constexpr SButton kIgnore{IDIGNORE, "忽略(&I)", "btnIgnore"};
constexpr SButton kYes{IDYES, "是(&Y)", "btnYes"};
constexpr SButton kNo{IDNO, "否(&N)", "btnNo"};

std::vector<SButton> ButtonsOf(UINT flags)
{
    switch (flags & 0xF) {
    case MB_OKCANCEL:
        return {kOk, kCancel};
    case MB_ABORTRETRYIGNORE:
        return {kAbort, kRetry, kIgnore};
    case MB_YESNOCANCEL:
        return {kYes, kNo, kCancel};
    case MB_YESNO:
        return {kYes, kNo};
    case MB_RETRYCANCEL:
        return {kRetry, kCancel};
    default:
        return {kOk};
    }
}

QMessageBox::Icon IconOf(UINT flags)
{
    switch (flags & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int ShowBox(QWidget* owner, const QString& text, const QString& caption, UINT flags)
{
    QMessageBox box(owner);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setFont(FormFont());
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(IconOf(flags));
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);

    const std::vector<SButton> buttons = ButtonsOf(flags);
    std::vector<QPushButton*> pushButtons;
    QPushButton* escape = nullptr;
    for (const SButton& b : buttons) {
        QPushButton* button = box.addButton(QString::fromUtf8(b.text), QMessageBox::ActionRole);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setFont(FormFont());
        pushButtons.push_back(button);
        if (b.answer == IDCANCEL)
            escape = button;
    }
    if (escape == nullptr && buttons.size() == 1)
        escape = pushButtons.front();
    const size_t defaultIndex = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;
    box.setDefaultButton(pushButtons[defaultIndex < pushButtons.size() ? defaultIndex : 0]);
    box.setEscapeButton(escape);

    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == pushButtons[i])
            return buttons[i].answer;
    }
    // Escape and the close button count as the escape button's click; a
    // box without one cannot be closed so.
    return IDCANCEL;
}

} // namespace

int MessageBox(QWidget* owner, std::string_view text, std::string_view caption, UINT flags)
{
    if (Application() == nullptr)
        return 0;
    const QString qtext = FromUtf8(text);
    const QString qcaption = FromUtf8(caption);
    int answer = 0;
    Synchronize([&] { answer = ShowBox(owner, qtext, qcaption, flags); });
    return answer;
}

} // namespace Qvt::Ui
