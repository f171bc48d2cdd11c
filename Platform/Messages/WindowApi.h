// The Win32 window-message calls that the system's programs make, over the
// message stand-in: registered message ids shared by every process of the
// state root, sends with and without a time-out, posts, broadcasts to all
// top-level windows, and the few window calls around them.
//
// A window belongs to the thread that made it (MessageWindow.h). A send to a
// window of the calling thread calls its procedure directly; any other goes
// through the owning thread's endpoint, and the sender keeps serving sends to
// its own windows while it waits. Between threads 32 bits of wParam and
// lParam travel: wParam unsigned, lParam signed; a wider value fails with
// ERROR_INVALID_PARAMETER. WM_DEVICECHANGE's record travels as bytes and the
// receiver's lParam points to its own copy during the call.
//
// Failures set the calling thread's last error (LastError.h):
// ERROR_INVALID_WINDOW_HANDLE for a handle that is 0, unknown, destroyed or
// whose program has ended; ERROR_TIMEOUT; ERROR_ACCESS_DENIED when the
// receiver belongs to another user and the sender is not root;
// ERROR_NOT_ENOUGH_QUOTA when the receiver's queue holds 10000 posts.
#pragma once

#include "Platform/Messages/MessageTypes.h"

namespace Qvt::Win32 {

// The id of a message name, 0xC000 to 0xFFFF, the same in every process of
// the state root; names are compared without regard to ASCII case. An empty
// name or one over 255 bytes: 0 with ERROR_INVALID_PARAMETER.
UINT RegisterWindowMessageA(LPCSTR name);

// Sends and waits for the answer without a time-out; 0 on failure.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Sends and waits at most `timeout` ms for the answer, which goes to
// `result` when given. Answers non-zero on success; 0 on failure, with
// ERROR_TIMEOUT when the time ran out (a later answer is dropped). With
// HWND_BROADCAST every top-level window gets the message in handle order,
// each with its own time-out, and `result` is 0. `flags` are accepted and
// read as SMTO_NORMAL.
LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                            UINT timeout, PDWORD_PTR result);

// Queues the message for the window's thread (every top-level window's with
// HWND_BROADCAST) and returns.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The default procedure: 1 for WM_QUERYENDSESSION and WM_POWERBROADCAST,
// 0 for anything else.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Whether the handle names a living window.
BOOL IsWindow(HWND window);

// Destroys a window of the calling thread; its handle is never given again.
// Another thread's window: ERROR_ACCESS_DENIED.
BOOL DestroyWindow(HWND window);

// Asks the window's thread to bring it to the front (a Qt form is raised
// and activated, Qt/QtMessageBinding.h); windows without a form ignore it.
BOOL SetForegroundWindow(HWND window);

// Inside a window procedure: the pid of the process that sent or posted the
// message being handled, as the kernel saw it connect (this process for
// messages between its own threads). 0 outside a window procedure.
DWORD GetMessageSenderProcessId();

// The desktop's handle: never a top-level window of a program; messages to
// it get the default procedure's answer.
HWND GetDesktopWindow();

} // namespace Qvt::Win32
