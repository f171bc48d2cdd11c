// Test support for forms: the offscreen application the tests run in, a
// driver that answers modal dialogs as they come, and a screenshot helper
// that renders a window into a PNG and checks that its texts are drawable
// and fit their controls.
#pragma once

#include <QString>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class QApplication;
class QObject;
class QWidget;

namespace Qvt::Ui::test {

// The process's application on the offscreen platform, made on first use
// and kept for the process's life.
QApplication& TestApplication();

// Types `text` into `widget`, one key press and release per character, as
// a keyboard would (QTest::keyClicks takes only Latin-1 text).
void TypeText(QWidget* widget, const QString& text);

// Answers modal windows (forms, message boxes) in the order they appear.
// Each expectation names the window ("frmPassphrase", "MessageBox") and a
// handler that runs inside the window's modal loop, right after it shows.
// A modal window that comes with no expectation, or with another name, is
// a test failure and is closed with result 0; expectations left unused when
// the driver dies are failures too.
class CDialogDriver {
public:
    using Handler = std::function<void(QWidget& window)>;

    CDialogDriver();
    ~CDialogDriver();
    CDialogDriver(const CDialogDriver&) = delete;
    CDialogDriver& operator=(const CDialogDriver&) = delete;

    CDialogDriver& Expect(std::string name, Handler handler);
    size_t Pending() const { return mExpected.size(); }
    // Names of the windows that were handled, in order.
    const std::vector<std::string>& Seen() const { return mSeen; }

    // The control named `name` in `window`; a test failure and null when
    // there is none.
    static QWidget* Find(QWidget& window, const char* name);
    // The text of the label named `name` in `window`; empty when it is
    // missing (a test failure) or not a label.
    static QString LabelText(QWidget& window, const char* name);
    // Clicks the button named `name`; a test failure when it is missing,
    // hidden or disabled.
    static void Click(QWidget& window, const char* name);
    // Focuses the control named `name` and types `text` into it, one key
    // event per character.
    static void Type(QWidget& window, const char* name, const QString& text);
    // Picks `path` (a host path) in the file dialog `window` and accepts
    // it, as typing the name and pressing the dialog's button does.
    static void ChooseFile(QWidget& window, const QString& path);

private:
    struct SExpected {
        std::string name;
        Handler handler;
    };
    void Shown(QWidget* window);

    QObject* mWatcher;
    std::deque<SExpected> mExpected;
    std::vector<std::string> mSeen;
};

// Whether a label of `window` shows exactly `text` (a message box's text).
bool ShowsText(QWidget& window, const QString& text);

// Renders `window` with QWidget::grab into `pngPath` and checks every
// visible label, button and check box and the window title: each character
// must be in the control's font (QFontMetrics::inFontUcs4) and each text must
// fit its control. Tool buttons that show their glyph alone have no text to
// check. Answers one line per problem; none when all is well.
std::vector<std::string> GrabAndCheck(QWidget& window, const QString& pngPath);

} // namespace Qvt::Ui::test
