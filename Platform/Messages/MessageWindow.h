// Windows of the message stand-in and the pump of a thread without Qt. A
// window is a handle with a procedure, owned by the thread that made it; its
// procedure runs on that thread only, when the thread sends, waits for an
// answer or pumps. A Qt thread binds the pump to its event loop instead
// (Qt/QtMessageBinding.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/Messages/MessageTypes.h"

namespace Qvt::Messages {

using Win32::DWORD;
using Win32::HWND;
using Win32::LPARAM;
using Win32::LRESULT;
using Win32::UINT;
using Win32::WPARAM;

enum class WindowKind : uint8_t {
    TopLevel,    // a form's window, shown or not
    Hidden,      // a utility window that is never shown
    MessageOnly, // reached by its handle only, never by a broadcast
};

// A window's procedure; it must not throw.
using WindowProcedure = std::function<LRESULT(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;

// Makes a window for the calling thread; `onForeground`, when given, runs on
// that thread when SetForegroundWindow names the window. Null with the last
// error on failure (ERROR_INVALID_PARAMETER for an empty procedure).
HWND CreateMessageWindow(WindowKind kind, WindowProcedure procedure, std::function<void()> onForeground = {});

// Destroys the calling thread's window made under the state root whose
// message folder (MessageFolder) is `folder`, whatever the state root is
// now: a form made under one root still takes its window with it when the
// process has moved to another. False when that thread has no such window.
bool DestroyWindowIn(const std::string& folder, HWND window);

// What the class library's utility-window pair gave: a hidden top-level
// window with the given procedure, and its destruction.
HWND AllocateHWnd(WindowProcedure procedure);
void DeallocateHWnd(HWND window);

// Handles what has arrived for the calling thread's windows: every waiting
// send, then the posted messages in the order they came. Waits at most
// `milliseconds` (INFINITE: no limit) for the first one. Answers how many it
// handled.
DWORD PumpMessages(DWORD milliseconds);

// A descriptor that is readable while something waits for PumpMessages, for
// a caller's poll loop; stays the same for the thread's life. -1 with the
// last error when it cannot be made.
int MessageWakeFd();

// Handles the sends waiting for the calling thread's windows; posts wait,
// and their wake-up goes with the sends' until WakeForPosts gives it back.
// Plain functions, so that another build of this layer in the process can
// call them (below).
void ServeWaitingSends();
void WakeForPosts();

// Another build of this layer in the same process (a library carries its
// own) that has windows on the calling thread: the descriptor that is
// readable while messages wait for them, the call that handles the sends and
// the one that gives the posts their wake-up back.
struct SNeighbourPump {
    int wakeFd;
    void (*serve)();
    void (*wakeForPosts)();
};

// Tells this build where its neighbours are: `neighbours` answers, on the
// calling thread, the other builds' pumps for it. A sender that waits for an
// answer then handles their sends as well as its own, as a thread that waits
// in SendMessage handles every send to its windows; otherwise a send from
// one build to another's window on the same thread would wait out its
// time-out. Empty: none.
void SetNeighbourPumps(std::function<std::vector<SNeighbourPump>()> neighbours);

// Sends to every top-level window the caller may reach (its own user's, or
// all when the caller is root), in handle order, each with its own time-out,
// and hands each answer to `answered`. Windows that fail or time out are
// passed over.
void BroadcastMessage(UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout,
                      const std::function<void(HWND window, LRESULT answer)>& answered);

} // namespace Qvt::Messages
