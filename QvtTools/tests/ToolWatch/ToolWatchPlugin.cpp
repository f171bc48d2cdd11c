// A Qt generic plugin that the program runs load into a tool program
// (QT_QPA_GENERIC_PLUGINS=qvttoolwatch), so that a test sees and ends the
// tool's window from inside the program without the program knowing. Each
// window that shows is reported on standard output once, as
//     window <object name> <title>
//     field <object name> <text>        (one per visible line edit)
// after the application's own name ("application <name>") and whether the
// core's skin form exists ("skin form"). With QVT_TOOL_SHOT set, each
// window is saved as "<QVT_TOOL_SHOT>-<object name>.png"; every window is
// then closed, as its user would close it.
#include <QApplication>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kSeen[] = "qvtToolWatchSeen";

void Say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class CToolWatch : public QObject {
public:
    CToolWatch()
    {
        connect(&mTimer, &QTimer::timeout, this, [this] { Look(); });
        mTimer.start(50);
    }

private:
    void Look()
    {
        if (!mStarted) {
            mStarted = true;
            Say(QStringLiteral("application ") + QCoreApplication::applicationName());
            for (const QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() == QLatin1String("frmSkinEngine"))
                    Say(QStringLiteral("skin form"));
            }
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || window->property(kSeen).toBool())
                continue;
            window->setProperty(kSeen, true);
            Say(QStringLiteral("window ") + window->objectName() + QLatin1Char(' ') + window->windowTitle());
            for (const QLineEdit* edit : window->findChildren<QLineEdit*>()) {
                if (edit->isVisible())
                    Say(QStringLiteral("field ") + edit->objectName() + QLatin1Char(' ') + edit->text());
            }
            if (const char* shot = std::getenv("QVT_TOOL_SHOT"); shot != nullptr)
                window->grab().save(QString::fromLocal8Bit(shot) + QLatin1Char('-') + window->objectName() +
                                    QStringLiteral(".png"));
            // Closed from the loop, not from inside this look at the windows.
            QTimer::singleShot(0, window, [w = QPointer<QWidget>(window)] {
                if (w != nullptr)
                    w->close();
            });
        }
    }

    QTimer mTimer;
    bool mStarted = false;
};

} // namespace

class CToolWatchPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ToolWatch.json")

public:
    QObject* create(const QString& name, const QString&) override
    {
        return name.compare(QLatin1String("qvttoolwatch"), Qt::CaseInsensitive) == 0 ? new CToolWatch : nullptr;
    }
};

#include "ToolWatchPlugin.moc"
