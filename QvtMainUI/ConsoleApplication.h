// The console program's entry: the application object, the hand-over to the
// core, the single-instance rule, the main form and its message loop. It
// takes the core interface, so that a test can run the whole program on a
// core of its own.
#pragma once

class QApplication;

namespace Qvt {

class IConsoleCore;

// The program: makes the application from the command line and runs it.
int WinMain(IConsoleCore& core, int argc, char** argv);

// Everything after the application's creation, on `application` (the
// process's QApplication): answers the program's exit status, 0.
int RunConsole(IConsoleCore& core, QApplication& application);

} // namespace Qvt
