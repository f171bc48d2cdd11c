#include "Platform/Messages/Qt/QtMessageBinding.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include "Base/LastError.h"
#include "Base/QvtAssert.h"
#include "Base/Win32Error.h"
#include "Platform/Messages/MessageStore.h"
#include "Platform/Messages/WindowApi.h"

namespace Qvt::Messages {
namespace {

constexpr const char* kHandleProperty = "qvtWindowHandle";
// On the application: every build of the message layer in the process that
// is bound to it, as {wake descriptor, ServeWaitingSends, WakeForPosts}.
constexpr const char* kPumpsProperty = "qvtMessagePumps";

QVariant FunctionValue(void (*function)())
{
    return QVariant::fromValue<qulonglong>(reinterpret_cast<quintptr>(function));
}

auto FunctionOf(const QVariant& value)
{
    return reinterpret_cast<void (*)()>(static_cast<quintptr>(value.toULongLong()));
}

// A child of the application, so it goes with it; the GUI thread's own.
QPointer<QSocketNotifier> gNotifier;

// Lists this build among the application's and makes the others its
// neighbours (MessageWindow.h): a library that carries its own build of this
// layer has windows on the same GUI thread.
void JoinNeighbours(QCoreApplication* application, int wake)
{
    QVariantList pumps = application->property(kPumpsProperty).toList();
    pumps.append(QVariant(QVariantList{wake, FunctionValue(&ServeWaitingSends), FunctionValue(&WakeForPosts)}));
    application->setProperty(kPumpsProperty, pumps);
    SetNeighbourPumps([wake] {
        std::vector<SNeighbourPump> neighbours;
        const QCoreApplication* current = QCoreApplication::instance();
        if (current == nullptr || QThread::currentThread() != current->thread())
            return neighbours;
        for (const QVariant& pump : current->property(kPumpsProperty).toList()) {
            const QVariantList fields = pump.toList();
            if (fields.size() == 3 && fields[0].toInt() != wake)
                neighbours.push_back({fields[0].toInt(), FunctionOf(fields[1]), FunctionOf(fields[2])});
        }
        return neighbours;
    });
}

} // namespace

bool BindMessagesToQt()
{
    QCoreApplication* application = QCoreApplication::instance();
    QVT_ASSERT(application != nullptr && QThread::currentThread() == application->thread());
    if (gNotifier)
        return true;
    const int wake = MessageWakeFd();
    if (wake < 0)
        return false;
    gNotifier = new QSocketNotifier(wake, QSocketNotifier::Read, application);
    QObject::connect(gNotifier, &QSocketNotifier::activated, [] { PumpMessages(0); });
    JoinNeighbours(application, wake);
    return true;
}

HWND CreateWidgetWindow(QWidget* widget, WindowProcedure procedure)
{
    if (widget == nullptr) {
        Win32::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!BindMessagesToQt())
        return nullptr;
    const QPointer<QWidget> guarded(widget);
    const HWND handle = CreateMessageWindow(WindowKind::TopLevel, std::move(procedure), [guarded] {
        if (!guarded)
            return;
        QWidget* window = guarded->window();
        window->raise();
        window->activateWindow();
    });
    if (handle == nullptr)
        return nullptr;
    widget->setProperty(kHandleProperty, QVariant::fromValue<qulonglong>(Win32::HandleToULong(handle)));
    // Destroyed under the root it was made under, should the process have
    // moved to another since.
    QObject::connect(widget, &QObject::destroyed,
                     [handle, folder = MessageFolder()] { DestroyWindowIn(folder, handle); });
    return handle;
}

HWND WidgetWindow(const QWidget* widget)
{
    const QVariant handle = widget != nullptr ? widget->property(kHandleProperty) : QVariant();
    return handle.isValid() ? Win32::ULongToHwnd(static_cast<Win32::DWORD>(handle.toULongLong())) : nullptr;
}

} // namespace Qvt::Messages
