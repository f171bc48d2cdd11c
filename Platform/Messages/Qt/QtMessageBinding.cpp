#include "Platform/Messages/Qt/QtMessageBinding.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include "Platform/Messages/WindowApi.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/Win32Error.h"
#include "Shared/Common/QvtAssert.h"

namespace Qvt::Messages {
namespace {

constexpr const char* kHandleProperty = "qvtWindowHandle";

// A child of the application, so it goes with it; the GUI thread's own.
QPointer<QSocketNotifier> gNotifier;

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
    QObject::connect(widget, &QObject::destroyed, [handle] { Win32::DestroyWindow(handle); });
    return handle;
}

HWND WidgetWindow(const QWidget* widget)
{
    const QVariant handle = widget != nullptr ? widget->property(kHandleProperty) : QVariant();
    return handle.isValid() ? Win32::ULongToHwnd(static_cast<Win32::DWORD>(handle.toULongLong())) : nullptr;
}

} // namespace Qvt::Messages
