// Work handed to the user-interface thread, as the class library's
// Synchronize: the calling thread waits until the UI thread has run it. Forms
// and widgets live on that thread only, so worker threads reach them this
// way.
#pragma once

#include <functional>

namespace Qvt::Ui {

// Runs `method` on the user-interface thread and waits for it to finish; on
// the UI thread itself, and in a process without an application, it runs at
// once. The UI thread runs it from its event loop, also inside a modal
// dialog's loop and ProcessMessages. An exception that `method` raises is
// raised again in the caller. The UI thread must not wait for the caller
// meanwhile without handling events.
void Synchronize(const std::function<void()>& method);

} // namespace Qvt::Ui
