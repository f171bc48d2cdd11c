// The self-extracting program's start: the application object, the run over
// the program's own file, and the end with exit code 0. The shipped program
// and its scripted test build share it.
#pragma once

#include <functional>

class QApplication;

namespace Qvt {

// Makes the application, lets `prepare` see it (the scripted build installs
// its answers there), runs ExtractSelf (whatever escapes it shown by the
// application's exception box) and answers 0: the program has no main form,
// so no message loop follows.
int RunStubProgram(int argc, char** argv, const std::function<void(QApplication&)>& prepare = {});

} // namespace Qvt
