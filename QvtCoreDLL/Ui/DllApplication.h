// The hand-over of the host program's application: every program that shows
// the core's forms first gives the core its QApplication, on which the core
// makes its hidden skin form. Qt has one application per process, so the
// forms always live in the host's; a process without one gets no form: the
// exports that show forms answer -99995, the others return without showing.
#pragma once

class QApplication;

namespace Qvt {

class TfrmSkinEngine;

namespace Core {

// OverrideDLLApplication: `host` (never null) becomes the forms'
// application, the library's windows hear their messages from its event
// loop, and a skin form is made for it, which applies the shared block's
// skin; a second call replaces the first skin form. The skin form goes when
// the application is about to quit or, at the latest, while it is
// destroyed, never after Qt is gone.
void HandOverApplication(QApplication* host);

// True when forms can be shown: the process has a QApplication.
bool CanShowForms();

// The skin form while it exists, else null.
TfrmSkinEngine* SkinForm();

} // namespace Core
} // namespace Qvt
