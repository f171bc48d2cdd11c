// IConsoleFrame: what a pane of the console, and a commands object beside
// one, asks of the window around it. A pane finds its controls and its
// commands through the frame, tells it when the counts it shows or its
// selection changed, what a command is busy with and when a command failed,
// opens its dialogs over it, and walks the device nodes through it.
// The main form is the frame; a pane never sees the form itself.
#pragma once

#include "Base/ErrorState.h"
#include "Platform/Messages/MessageTypes.h"

class QAction;
class QString;
class QTreeWidgetItem;
class QWidget;

namespace Qvt {

struct SMainFormControls;

// The product word: the application's title, the frame's caption and the
// caption of the panes' message boxes.
inline constexpr char kProductTitle[] = "Ormavel";

class IConsoleFrame {
public:
    // The frame's controls, and its command `name` of the action list.
    virtual const SMainFormControls& Controls() const = 0;
    virtual QAction* Action(const char* name) const = 0;
    // The window a pane's dialogs and message boxes open over, and its
    // handle for the desktop's calls.
    virtual QWidget* DialogParent() = 0;
    virtual Win32::HWND Handle() = 0;

    // A pane's rows or nodes came or went: the status bar counts again.
    virtual void UpdateStatusBar() = 0;
    // A pane's selection changed: the commands' enabled states follow.
    virtual void UpdateActionStates() = 0;
    // The status bar's text while a command works (empty: idle).
    virtual void SetStatusText(const QString& text) = 0;
    // A failed command's pair in the error box, unless the user cancelled.
    virtual void ShowFailure(const CErrorState& error) = 0;
    // The system-wide registered message to every top-level window of the
    // system's programs, this console's too.
    virtual void BroadcastRegisteredMessage(Win32::WPARAM wParam, Win32::LPARAM lParam) = 0;
    // The device node after `after` in tree order (the first with null);
    // null past the last.
    virtual QTreeWidgetItem* FindNextDeviceNode(QTreeWidgetItem* after) const = 0;

protected:
    ~IConsoleFrame() = default;
};

} // namespace Qvt
