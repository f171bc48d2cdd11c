// The application object of the forms. Qt has one QApplication per process,
// made by the host program: every library's forms live in it, share its event
// loop, its windows and its end. This is what the class library's
// application object was to the forms: whether there is one, which thread is
// the user-interface thread, pending messages, and work to do when the
// application ends while Qt still runs.
#pragma once

#include <functional>

class QApplication;

namespace Qvt::Ui {

// The process's QApplication, or null when the host made none (or only a
// QCoreApplication): then no form can be shown.
QApplication* Application();

// True on the thread that runs the application's event loop; false when
// there is no application.
bool IsUiThread();

// Makes `host` the forms' application: forms, message boxes and the help
// window need it alive. Installs the cursor-position provider of the Win32
// stand-in (GetCursorPos answers the pointer's position on the screen) and
// the drive property sheets of the shell's "properties" (DriveProperties.h)
// and Qt's own texts in the system's language (QtTexts.h).
// Called on the host's user-interface thread; `host` is the process's
// QApplication.
void AdoptApplication(QApplication* host);

// Runs `cleanup` once on the user-interface thread when the application
// ends: when it is about to quit, or at the latest while it is destroyed,
// with Qt still working, never from a static destructor after Qt is gone.
// Hooks run in the order they were added. Needs an application.
void AtApplicationExit(std::function<void()> cleanup);

// Handles the events that are waiting, synchronised calls included, then
// returns (the class library's ProcessMessages). Only on the UI thread.
void ProcessMessages();

} // namespace Qvt::Ui
