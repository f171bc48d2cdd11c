#include "Platform/Ui/MessageBox.h"

#include <QGridLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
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

// The list of detail lines, under the text and beside the icon's column:
// as wide as its longest line up to a limit and as high as its lines up to
// twelve rows, beyond which it scrolls; room for a scroll bar is added
// where one shows, so that it hides no line.
void AddDetails(QMessageBox& box, const QStringList& details)
{
    constexpr qsizetype kMaxRows = 12;
    constexpr int kMaxWidth = 640;
    auto* list = new QListWidget(&box);
    list->setObjectName(QStringLiteral("lstDetails"));
    list->setFont(FormFont());
    list->addItems(details);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setTextElideMode(Qt::ElideNone);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const int bar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    const int frame = 2 * list->frameWidth() + 4;
    const bool scrollsDown = details.size() > kMaxRows;
    const int wanted = list->sizeHintForColumn(0) + frame + (scrollsDown ? bar : 0);
    const bool scrollsAcross = wanted > kMaxWidth;
    const int rows = static_cast<int>(std::min(details.size(), kMaxRows));
    list->setFixedHeight(rows * list->sizeHintForRow(0) + frame + (scrollsAcross ? bar : 0));
    list->setMinimumWidth(std::min(wanted, kMaxWidth));
    auto* grid = static_cast<QGridLayout*>(box.layout());
    // The box lays out the icon in column 0 over rows 0 and 1, its text in
    // row 0 (column 2 beside an icon) and the buttons in the last row.
    const int column = box.icon() == QMessageBox::NoIcon ? 1 : 2;
    grid->addWidget(list, 1, column);
}

int ShowBox(QWidget* owner, const QString& text, const QString& caption, UINT flags,
            const QStringList& details)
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

    if (!details.isEmpty())
        AddDetails(box, details);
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
    return MessageBox(owner, text, caption, flags, {});
}

int MessageBox(QWidget* owner, std::string_view text, std::string_view caption, UINT flags,
               const std::vector<std::string>& details)
{
    if (Application() == nullptr)
        return 0;
    const QString qtext = FromUtf8(text);
    const QString qcaption = FromUtf8(caption);
    QStringList qdetails;
    for (const std::string& line : details)
        qdetails.push_back(FromUtf8(line));
    int answer = 0;
    Synchronize([&] { answer = ShowBox(owner, qtext, qcaption, flags, qdetails); });
    return answer;
}

} // namespace Qvt::Ui
