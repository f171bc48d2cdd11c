#include "Platform/Ui/UiApplication.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>

#include <dlfcn.h>

#include <atomic>
#include <utility>
#include <vector>

#include "Base/QvtAssert.h"
#include "Platform/Ui/DriveProperties.h"
#include "Platform/Ui/QtTexts.h"
#include "Platform/Win32/CursorApi.h"

namespace Qvt::Ui {
namespace {

// The application's helper children are found by name: they declare no
// meta-object of their own, so a search by type would find any child.
constexpr const char* kExitHooksName = "qvtExitHooks";
constexpr const char* kCursorTrackerName = "qvtCursorTracker";

// Lives as a child of the application; runs its hooks once.
class CExitHooks final : public QObject {
public:
    explicit CExitHooks(QCoreApplication* application) : QObject(application)
    {
        setObjectName(kExitHooksName);
        QObject::connect(application, &QCoreApplication::aboutToQuit, this, [this] { Run(); });
        qAddPostRoutine(&CExitHooks::RunForCurrentApplication);
    }

    void Add(std::function<void()> cleanup) { mHooks.push_back(std::move(cleanup)); }

    void Run()
    {
        std::vector<std::function<void()>> hooks;
        hooks.swap(mHooks);
        for (auto& hook : hooks)
            hook();
    }

    static CExitHooks* Of(QCoreApplication* application)
    {
        return application->findChild<CExitHooks*>(kExitHooksName, Qt::FindDirectChildrenOnly);
    }

private:
    // Called from the application's destructor, before its children go.
    static void RunForCurrentApplication()
    {
        if (QCoreApplication* application = QCoreApplication::instance())
            if (CExitHooks* hooks = Of(application))
                hooks->Run();
    }

    std::vector<std::function<void()>> mHooks;
};

// The pointer's last position seen on the UI thread, for GetCursorPos on
// other threads, which must not ask the window system themselves.
std::atomic<int64_t> gCursor{0};

int64_t PackPoint(QPoint point)
{
    return (static_cast<int64_t>(point.x()) << 32) | static_cast<uint32_t>(point.y());
}

Win32::POINT CursorPosition()
{
    if (IsUiThread())
        gCursor.store(PackPoint(QCursor::pos()), std::memory_order_relaxed);
    const int64_t packed = gCursor.load(std::memory_order_relaxed);
    return Win32::POINT{static_cast<Win32::LONG>(packed >> 32), static_cast<Win32::LONG>(static_cast<int32_t>(packed))};
}

// Sees every pointer movement the application receives, whichever window
// it goes to.
class CCursorTracker final : public QObject {
public:
    explicit CCursorTracker(QObject* parent) : QObject(parent) { setObjectName(kCursorTrackerName); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove)
            gCursor.store(PackPoint(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()),
                          std::memory_order_relaxed);
        return QObject::eventFilter(watched, event);
    }
};

// Qt's libraries stay in the process once they came in: their own statics
// assume they live until the process ends, so unloading them with a library
// that brought them (a host that loads the core without Qt of its own, then
// unloads it) would leave dangling and leaked state behind. Pinning the
// widgets library keeps the ones it stands on too.
bool KeepQtLoaded()
{
    Dl_info widgets{};
    if (::dladdr(&QWidget::staticMetaObject, &widgets) == 0 || widgets.dli_fname == nullptr)
        return false;
    return ::dlopen(widgets.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

[[maybe_unused]] const bool gQtKeptLoaded = KeepQtLoaded();

} // namespace

QApplication* Application()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

bool IsUiThread()
{
    const QApplication* application = Application();
    return application != nullptr && QThread::currentThread() == application->thread();
}

void AdoptApplication(QApplication* host)
{
    QVT_ASSERT(host != nullptr && host == Application() && IsUiThread());
    if (host->findChild<QObject*>(kCursorTrackerName, Qt::FindDirectChildrenOnly) == nullptr) {
        host->installEventFilter(new CCursorTracker(host));
        gCursor.store(PackPoint(QCursor::pos()), std::memory_order_relaxed);
    }
    Win32::SetCursorPosProvider(&CursorPosition);
    InstallDrivePropertiesHandler();
    InstallQtTexts();
}

void AtApplicationExit(std::function<void()> cleanup)
{
    QApplication* application = Application();
    QVT_ASSERT(application != nullptr && IsUiThread());
    CExitHooks* hooks = CExitHooks::Of(application);
    if (hooks == nullptr)
        hooks = new CExitHooks(application);
    hooks->Add(std::move(cleanup));
}

void ProcessMessages()
{
    QVT_ASSERT(IsUiThread());
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace Qvt::Ui
