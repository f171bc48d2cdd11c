// A form's window handle with the class library's WindowProc property: the
// procedure that every message to the handle goes through, which code may
// read and replace to subclass the form (keeping the old one to pass on what
// it does not handle). The first procedure is the default one
// (DefWindowProcA).
#pragma once

#include <string>

#include "Platform/Messages/MessageWindow.h"

class QWidget;

namespace Qvt::Messages {

class CFormWindow {
public:
    explicit CFormWindow(QWidget* form);
    ~CFormWindow();
    CFormWindow(const CFormWindow&) = delete;
    CFormWindow& operator=(const CFormWindow&) = delete;

    // The form's top-level window handle, made on first use
    // (CreateWidgetWindow); null with the last error when it cannot be made.
    HWND Handle();
    bool HandleAllocated() const { return mHandle != nullptr; }

    const WindowProcedure& WindowProc() const { return mWindowProc; }
    // A procedure must not throw; an empty one is a programming error.
    void SetWindowProc(WindowProcedure procedure);

private:
    QWidget* mForm;
    HWND mHandle = nullptr;
    std::string mFolder; // the message folder the window was made under
    WindowProcedure mWindowProc;
};

} // namespace Qvt::Messages
