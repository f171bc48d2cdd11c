// The image builder window as the core's exports open it: one window in a
// process at a time, shown modally for the console or without a modal loop
// for the builder tool, and destroyed before the call returns.
#pragma once

#include "Base/ErrorState.h"

class CDynHalvornHelper;

namespace Qvt {

class TfrmFileDeviceImageMain;

namespace Core {

// QvtShowImageBuilder: makes the window with the flag and the helper and
// shows it. Modal: without a maximise button, modal to the application.
// Either way the call handles the application's events until the window is
// no longer visible or the application is ending. While a window is open a
// second call brings it to the front and returns. {0, 0}; -99998 when the
// window cannot be made; -99995 without an application. From another thread
// the window runs on the user-interface thread.
CErrorState ShowImageBuilder(bool addToDatabase, bool modal, CDynHalvornHelper* pkiHelper);

// The window while it is open, else null.
TfrmFileDeviceImageMain* CurrentImageBuilder();

} // namespace Core
} // namespace Qvt
