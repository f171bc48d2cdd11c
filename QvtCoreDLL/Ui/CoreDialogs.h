// The core's small dialogs as its exports run them: the busy dialog around a
// caller's work, the About box, the error box through which every
// user-visible failure is shown, and the image doctor's window.
#pragma once

#include <functional>

#include "Base/ErrorState.h"
#include "Platform/Ui/AppBusyForm.h"

namespace Qvt::Core {

// QvtRunWithBusyDialog: shows the busy dialog with `text` (UTF-8; null keeps
// the dialog's own text) and runs `callback` once from its first tick. The
// callback's pair; {-99910, 0} or a CComboError's pair for an exception
// that escaped it; -99998 when the dialog cannot be made; -99995 without an
// application. A callback below 0x10000 is a programming error.
CErrorState RunWithBusyDialog(const char* text, BusyCallback callback, void* firstDatum, void* secondDatum);

// QvtShowAbout: the About box, modal; `checkForNewVersion` runs on its
// button. Nothing without an application.
void ShowAbout(std::function<void()> checkForNewVersion);

// QvtShowErrorBox: the code table's text for `errorCode` in a message box
// with the product's caption and the error icon, the system's reason (the
// text of `systemError`) on a line below it, or, for -99500, the public-key
// library's text for `systemError`. {0, x} and {-99987, 0} show
// nothing; {0, 0} is a programming error. Nothing without an application.
void ShowErrorBox(int32_t errorCode, uint32_t systemError);

// QvtRepairImage: the image doctor on the control file at `controlFilePath`
// (stored form; null or empty: none), modal. It reports its own failures;
// closing it answers -99987, as it never ends with OK. -99995 without an
// application.
CErrorState RepairImage(const char* controlFilePath);

} // namespace Qvt::Core
