// Message boxes, all through one function, as the class library's
// Application->MessageBox: a text, a caption, the platform's button and icon
// flags, and the platform's answer. Buttons carry Chinese texts, as the
// system's message boxes had, and object names for tests ("btnOK",
// "btnCancel", "btnYes", "btnNo", "btnRetry", "btnAbort", "btnIgnore"); the
// box itself is named "MessageBox".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Base/Win32Types.h"

class QWidget;

namespace Qvt::Ui {

using Win32::UINT;

// Buttons.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
// Icons.
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
// Default button: the first unless one of these says otherwise.
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;

// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows `text` (UTF-8) under `caption` and waits for an answer: the button
// pressed; Escape and the close button answer Cancel where there is one, OK
// for a box with OK alone. The box is modal to the whole application and
// centred over `owner` or the screen. Off the user-interface thread it runs
// there (Synchronize). Answers 0 when there is no application.
int MessageBox(QWidget* owner, std::string_view text, std::string_view caption, UINT flags);

// The same with `details`: lines (UTF-8) the box lists under its text in a
// list named "lstDetails", each line whole, scrolling when they are many.
int MessageBox(QWidget* owner, std::string_view text, std::string_view caption, UINT flags,
               const std::vector<std::string>& details);

} // namespace Qvt::Ui
