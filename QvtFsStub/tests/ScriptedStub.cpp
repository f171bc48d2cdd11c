// QvtFsStubScripted: the self-extracting program whose dialogs are answered
// from a script, for runs from end to end. Never installed.
//
// The script (the file QVT_FSSTUB_SCRIPT names) answers the modal windows in
// the order they come (the progress dialog asks nothing and is left to
// run), one line each: the window's name, then steps, all
// separated by tabs:
//     set <control> <text>     puts the text into an edit
//     type <control> <text>    types the text, one key per character
//     click <control>          clicks a button
//     close                    closes the window by its close box
// Each window that comes is logged to QVT_FSSTUB_LOG (when set): its name,
// a tab and its shown labels' texts separated by '|'. A window with no line or
// another name, or lines left over at the end, make the exit code 3.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "QvtFsStub/StubProgram.h"

namespace {

bool gFailed = false;
std::deque<QStringList> gScript;

void Fail(const QString& message)
{
    std::fprintf(stderr, "QvtFsStubScripted: %s\n", qPrintable(message));
    gFailed = true;
}

void Log(QWidget& window)
{
    const char* path = std::getenv("QVT_FSSTUB_LOG");
    if (path == nullptr)
        return;
    QStringList texts;
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (!label->text().isEmpty() && label->isVisibleTo(&window))
            texts << label->text();
    QFile log(QString::fromLocal8Bit(path));
    if (log.open(QIODevice::Append | QIODevice::Text))
        QTextStream(&log) << window.objectName() << '\t' << texts.join(QLatin1Char('|')) << '\n';
}

void RunStep(QWidget& window, const QString& step)
{
    const QString verb = step.section(QLatin1Char(' '), 0, 0);
    const QString control = step.section(QLatin1Char(' '), 1, 1);
    const QString text = step.section(QLatin1Char(' '), 2);
    QWidget* target = control.isEmpty() ? nullptr : window.findChild<QWidget*>(control);
    if (verb == QLatin1String("close")) {
        window.close();
    } else if (target == nullptr) {
        Fail(window.objectName() + QStringLiteral(": no control ") + control);
    } else if (verb == QLatin1String("set") && qobject_cast<QLineEdit*>(target) != nullptr) {
        static_cast<QLineEdit*>(target)->setText(text);
    } else if (verb == QLatin1String("type")) {
        target->setFocus();
        for (const QChar character : text)
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(character), Qt::NoModifier);
    } else if (verb == QLatin1String("click") && qobject_cast<QAbstractButton*>(target) != nullptr) {
        if (!target->isEnabled())
            Fail(window.objectName() + QStringLiteral(": disabled ") + control);
        else
            static_cast<QAbstractButton*>(target)->click();
    } else {
        Fail(window.objectName() + QStringLiteral(": cannot ") + step);
    }
}

void Answer(QWidget* window)
{
    Log(*window);
    // The progress dialog asks nothing.
    if (window->objectName() == QLatin1String("frmFsProgress"))
        return;
    if (gScript.empty() || gScript.front().value(0) != window->objectName()) {
        Fail(QStringLiteral("unexpected window ") + window->objectName());
        QTimer::singleShot(0, window, [window] { static_cast<QDialog*>(window)->done(0); });
        return;
    }
    const QStringList line = gScript.front();
    gScript.pop_front();
    QTimer::singleShot(0, window, [window = QPointer<QWidget>(window), line] {
        for (qsizetype i = 1; i < line.size() && !window.isNull() && window->isVisible(); ++i)
            RunStep(*window, line[i]);
    });
}

class CAnswerer : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->isModal() && qobject_cast<QDialog*>(widget) != nullptr)
                Answer(widget);
        }
        return false;
    }
};

void LoadScript()
{
    const char* path = std::getenv("QVT_FSSTUB_SCRIPT");
    QFile script(QString::fromLocal8Bit(path != nullptr ? path : ""));
    if (!script.open(QIODevice::ReadOnly | QIODevice::Text)) {
        Fail(QStringLiteral("no script"));
        return;
    }
    while (!script.atEnd()) {
        QString line = QString::fromUtf8(script.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        if (!line.isEmpty())
            gScript.push_back(line.split(QLatin1Char('\t')));
    }
}

} // namespace

int main(int argc, char** argv)
{
    CAnswerer answerer;
    const int result = Qvt::RunStubProgram(argc, argv, [&answerer](QApplication& application) {
        LoadScript();
        application.installEventFilter(&answerer);
    });
    for (const QStringList& line : gScript)
        Fail(QStringLiteral("never came: ") + line.value(0));
    return gFailed ? 3 : result;
}
