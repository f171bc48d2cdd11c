/*
 * Runs work on the UI thread for any caller: at once when already there, where a blocking queued
 * call would deadlock, or when there is no application; otherwise it is queued to the application
 * and the caller blocks until it has run.
 */
#include "Platform/Ui/Synchronize.h"

#include <QApplication>
#include <QMetaObject>

#include <exception>

#include "Platform/Ui/UiApplication.h"

namespace Qvt::Ui {

void Synchronize(const std::function<void()>& method)
{
    QApplication* application = Application();
    if (application == nullptr || IsUiThread()) {
        method();
        return;
    }
    std::exception_ptr raised;
    QMetaObject::invokeMethod(
        application,
        [&] {
            try {
                method();
            } catch (...) {
                // Carried back to the caller rather than thrown into Qt's event loop.
                raised = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (raised)
        std::rethrow_exception(raised);
}

} // namespace Qvt::Ui
