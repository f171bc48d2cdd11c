// Binds the message stand-in to Qt: the GUI thread's messages are handled
// from Qt's event loop, nested loops such as QDialog::exec included, and a
// QWidget gets a window handle whose procedure runs on that thread.
// SetForegroundWindow on such a handle, from any program, raises and
// activates the widget's window inside the program that owns it.
#pragma once

#include "Platform/Messages/MessageWindow.h"

class QWidget;

namespace Qvt::Messages {

// Lets the application's event loop pump the GUI thread's messages (a socket
// notifier on MessageWakeFd). Called on the GUI thread with a
// QCoreApplication alive; later calls under the same application do
// nothing. Every build of this layer in the process that is bound so serves
// the others' sends while it waits for an answer (SetNeighbourPumps). False
// with the last error.
bool BindMessagesToQt();

// Gives `widget` a top-level window handle whose messages go to
// `procedure`; the handle is destroyed with the widget. Null with the last
// error (ERROR_INVALID_PARAMETER for a null widget).
HWND CreateWidgetWindow(QWidget* widget, WindowProcedure procedure);

// The handle CreateWidgetWindow gave the widget, or null.
HWND WidgetWindow(const QWidget* widget);

} // namespace Qvt::Messages
