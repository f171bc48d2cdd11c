/*
 * Builds the offscreen application the UI tests share and provides helpers that drive it. TypeText
 * sends one key event per character. CDialogDriver installs an event filter on the application:
 * each modal top-level window that shows is checked against the front of a queue of expected
 * names, and its handler runs on a zero-delay timer once the window's modal loop is running and
 * the window is active. The static helpers find, click and type into controls by object name, and
 * report a missing control as a test failure. GrabAndCheck saves the window as a PNG, then
 * measures the texts of its title, labels and buttons against their fonts and sizes.
 */
#include "Platform/Ui/tests/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace Qvt::Ui::test {

QApplication& TestApplication()
{
    // The lambda runs once, when the static is first initialised; the environment variable must be
    // set before QApplication is built so that the offscreen platform is chosen. argc and argv are
    // static because QApplication keeps referring to them. The application is never deleted.
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "QvtUiTest";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *application;
}

void TypeText(QWidget* widget, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString character(text[i]);
        // A character outside the Basic Multilingual Plane, such as U+20000, is two UTF-16 units;
        // joining them sends the whole character in one event. A high surrogate at the very end of
        // the text goes alone.
        if (text[i].isHighSurrogate() && i + 1 < text.size())
            character += text[++i];
        // Printable ASCII such as 'a' goes through keyClick, which derives a key code from the
        // character; anything else, such as '镜', goes as Qt::Key_unknown carrying the text, so the
        // widget still receives the character.
        if (character.size() == 1 && character[0].unicode() < 0x7F && character[0].isPrint())
            QTest::keyClick(widget, character[0].toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, character, Qt::NoModifier);
    }
}

namespace {

class CShowWatcher final : public QObject {
public:
    CShowWatcher(std::function<void(QWidget*)> shown) : mShown(std::move(shown)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only Show events of top-level modal widgets reach the driver; child widgets and modeless
        // windows pass by.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->isModal())
                mShown(widget);
        }
        // Returning false lets the event go on to the window unchanged.
        return false;
    }

private:
    std::function<void(QWidget*)> mShown;
};

} // namespace

CDialogDriver::CDialogDriver()
{
    mWatcher = new CShowWatcher([this](QWidget* window) { Shown(window); });
    // A filter on the application sees the events of every object, so every window that shows is
    // seen.
    TestApplication().installEventFilter(mWatcher);
}

CDialogDriver::~CDialogDriver()
{
    delete mWatcher;
    // Expectations still queued when the driver ends count as failures, one for each window that
    // never showed.
    for (const SExpected& expected : mExpected)
        ADD_FAILURE() << "the dialog " << expected.name << " never came";
}

CDialogDriver& CDialogDriver::Expect(std::string name, Handler handler)
{
    // Returns the driver so that expectations can be chained in the order the windows will come.
    mExpected.push_back(SExpected{std::move(name), std::move(handler)});
    return *this;
}

void CDialogDriver::Shown(QWidget* window)
{
    const std::string name = window->objectName().toStdString();
    // A window is compared only with the front of the queue. If A then B is expected and B shows
    // first, that is a failure, even though B is queued.
    if (mExpected.empty() || mExpected.front().name != name) {
        // What it says tells which step of the code under test raised it.
        std::string says = " \"" + window->windowTitle().toStdString() + "\"";
        for (const QLabel* label : window->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                says += " [" + label->text().toStdString() + "]";
        ADD_FAILURE() << "unexpected dialog " << name << says
                      << (mExpected.empty() ? std::string() : ", expected " + mExpected.front().name);
        // The window is closed on the next turn of the event loop, with the window as the timer's
        // context, so nothing runs once the window has been destroyed. A QDialog ends with result
        // 0; any other window is closed.
        QTimer::singleShot(0, window, [window] {
            if (auto* dialog = qobject_cast<QDialog*>(window))
                dialog->done(0);
            else
                window->close();
        });
        return;
    }
    // The expectation leaves the queue before its handler runs, so a window opened from inside the
    // handler is matched against the next expectation.
    Handler handler = std::move(mExpected.front().handler);
    mExpected.pop_front();
    mSeen.push_back(name);
    // Runs once the window's loop has started and the window is active, as
    // a dialog is when it shows on a desktop. A window that closes on its own
    // before that (a busy dialog whose work ended) has nothing left to drive.
    QTimer::singleShot(0, window, [window = QPointer<QWidget>(window), handler = std::move(handler)] {
        // Activation is asked for here and then awaited, polling events for up to 10000 ms; the
        // wait also ends if the window closes or hides.
        window->activateWindow();
        const auto gone = [&window] { return window.isNull() || !window->isVisible(); };
        if (!QTest::qWaitFor([&] { return gone() || window->isActiveWindow(); }, 10000)) {
            ADD_FAILURE() << window->objectName().toStdString() << " never became active";
            return;
        }
        // The window may have closed during the wait; the handler runs only on a window that is
        // still shown.
        if (!gone())
            handler(*window);
    });
}

QWidget* CDialogDriver::Find(QWidget& window, const char* name)
{
    // findChild searches all descendants, not only direct children, by object name.
    auto* control = window.findChild<QWidget*>(QString::fromLatin1(name));
    if (control == nullptr)
        ADD_FAILURE() << window.objectName().toStdString() << " has no control " << name;
    return control;
}

QString CDialogDriver::LabelText(QWidget& window, const char* name)
{
    // qobject_cast gives null both for a control that is not a label and for a missing one, so
    // either case returns an empty string.
    auto* label = qobject_cast<QLabel*>(Find(window, name));
    return label != nullptr ? label->text() : QString();
}

void CDialogDriver::Click(QWidget& window, const char* name)
{
    auto* button = qobject_cast<QAbstractButton*>(Find(window, name));
    if (button == nullptr)
        return;
    // A button that is hidden or disabled would not take the click, so this fails instead, naming
    // which of the two it is.
    if (!button->isVisible() || !button->isEnabled()) {
        ADD_FAILURE() << name << " cannot be clicked (" << (button->isVisible() ? "disabled" : "hidden") << ")";
        return;
    }
    // A check box takes clicks on its box and its text only.
    const QPoint at = qobject_cast<QCheckBox*>(button) != nullptr ? QPoint(8, button->height() / 2)
                                                                  : button->rect().center();
    // Buttons other than check boxes are clicked at their centre.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
}

void CDialogDriver::Type(QWidget& window, const char* name, const QString& text)
{
    QWidget* control = Find(window, name);
    if (control == nullptr)
        return;
    // Focus is set first so that the control takes the typed keys as it would from a user.
    control->setFocus(Qt::OtherFocusReason);
    TypeText(control, text);
}

void CDialogDriver::ChooseFile(QWidget& window, const QString& path)
{
    auto* dialog = qobject_cast<QFileDialog*>(&window);
    if (dialog == nullptr) {
        ADD_FAILURE() << window.objectName().toStdString() << " is no file dialog";
        return;
    }
    // The dialog goes to the file's folder; the name goes into its name
    // field, which a shown dialog's selectFile leaves alone while focused.
    dialog->selectFile(path);
    // When the dialog has a line edit with this object name, the whole path is written into it as
    // well.
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    static_cast<QDialog*>(dialog)->accept(); // the file dialog's own, which takes the name

}

bool ShowsText(QWidget& window, const QString& text)
{
    // Only a label's whole text counts: a label that merely contains `text` does not match.
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == text)
            return true;
    return false;
}

namespace {

// The text a button, or a label with a buddy, shows: "&&" is "&", a single
// "&" marks the mnemonic.
QString ShownMnemonicText(const QString& text)
{
    // A "&" that has a character after it is dropped and that character kept. For example,
    // "检测新版本(&R)" becomes "检测新版本(R)", "a&&b" becomes "a&b", and a "&" at the very end stays.
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

void CheckGlyphs(const QString& where, const QString& text, const QFont& font, std::vector<std::string>& problems)
{
    const QFontMetrics metrics(font);
    // toUcs4 joins surrogate pairs, so U+20000 is checked as one code point. Whitespace is
    // skipped. The code is written in upper-case hex padded to four digits, so 'A' reads "U+0041".
    for (char32_t c : text.toUcs4()) {
        if (QChar::isSpace(c))
            continue;
        if (!metrics.inFontUcs4(c))
            problems.push_back(where.toStdString() + ": no glyph for U+" +
                               QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0')).toStdString() +
                               " in " + font.family().toStdString());
    }
}

void CheckFits(const QString& where, int needed, int available, std::vector<std::string>& problems)
{
    // A text exactly as wide as its room fits; one pixel more is a problem.
    if (needed > available)
        problems.push_back(where.toStdString() + ": text needs " + std::to_string(needed) + " px, has " +
                           std::to_string(available));
}

void CheckLabel(const QLabel& label, std::vector<std::string>& problems)
{
    // A label without an object name is reported by its text.
    const QString where = label.objectName().isEmpty() ? QStringLiteral("label \"%1\"").arg(label.text())
                                                       : label.objectName();
    // Only a label with a buddy shows a mnemonic, so only then is "&" treated as a mnemonic mark.
    const QString text = label.buddy() != nullptr ? ShownMnemonicText(label.text()) : label.text();
    CheckGlyphs(where, text, label.font(), problems);
    const QFontMetrics metrics(label.font());
    // contentsRect leaves out the frame, and the margin is taken off each side: a contents width
    // of 100 with margin 4 leaves 92.
    const QRect area = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(),
                                                     -label.margin());
    if (label.wordWrap()) {
        // With word wrap the bounding rectangle grows in height as lines are added, so both height
        // and width are compared; a word too long to break can still make the width overflow.
        const QRect needed = metrics.boundingRect(area, Qt::TextWordWrap | label.alignment(), text);
        CheckFits(where + QStringLiteral(" (height)"), needed.height(), area.height(), problems);
        CheckFits(where, needed.width(), area.width(), problems);
    } else {
        // Without word wrap a label breaks only at its line breaks.
        int widest = 0;
        // Each line is measured and the widest one must fit.
        for (const QString& line : text.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        CheckFits(where, widest, area.width(), problems);
    }
}

void CheckButton(const QAbstractButton& button, std::vector<std::string>& problems)
{
    const QString where = button.objectName();
    const QString text = ShownMnemonicText(button.text());
    CheckGlyphs(where, text, button.font(), problems);
    const QFontMetrics metrics(button.font());
    const QStyle* style = button.style();
    int needed = metrics.horizontalAdvance(text);
    // A check box needs its indicator and the spacing beside its text; any other button needs its
    // margin and frame on both sides. The sum is compared with the button's whole width.
    if (qobject_cast<const QCheckBox*>(&button) != nullptr) {
        needed += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &button) +
                  style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &button);
    } else {
        needed += 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button) +
                       style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button));
    }
    CheckFits(where, needed, button.width(), problems);
}

} // namespace

std::vector<std::string> GrabAndCheck(QWidget& window, const QString& pngPath)
{
    std::vector<std::string> problems;
    // A hidden window is shown so that it has a geometry to measure. processEvents lets pending
    // layout and paint work run before the grab.
    if (!window.isVisible())
        window.show();
    QApplication::processEvents();
    // A PNG that cannot be written is reported as one problem, and the text checks still run.
    if (!window.grab().save(pngPath, "PNG"))
        problems.push_back("cannot write " + pngPath.toStdString());
    CheckGlyphs(window.objectName() + QStringLiteral(" title"), window.windowTitle(), window.font(), problems);
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        // Hidden labels, empty labels and labels that show a pixmap have no drawn text to check.
        if (label->isVisible() && !label->text().isEmpty() && label->pixmap().isNull())
            CheckLabel(*label, problems);
    }
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        // A tool button that shows only its icon shows no text to cut.
        const auto* tool = qobject_cast<const QToolButton*>(button);
        if (tool != nullptr && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            continue;
        // Hidden buttons and buttons without text are skipped.
        if (button->isVisible() && !button->text().isEmpty())
            CheckButton(*button, problems);
    }
    return problems;
}

} // namespace Qvt::Ui::test
