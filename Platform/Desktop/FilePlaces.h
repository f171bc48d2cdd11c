// The file manager's places: the folders a user finds in the side pane of
// the desktop's file managers and file dialogs, kept as GTK's bookmarks
// ($XDG_CONFIG_HOME/gtk-3.0/bookmarks, else ~/.config/gtk-3.0/bookmarks;
// one "file:///path label" a line), which pcmanfm, Thunar and Nautilus read.
// The file is the user's own: a place is added as one line of its own at
// the end, and only that very line is ever taken out again; every other
// line stays as the user wrote it.
#pragma once

#include <string>

namespace Qvt::Desktop {

// Adds the place `folder` (an absolute path) named `label`, unless the
// bookmarks name that folder already; false with the reason in `error`
// (the file and the system's text) when the file cannot be written.
bool AddFilePlace(const std::string& folder, const std::string& label, std::string& error);

// Takes out the line AddFilePlace wrote for `folder` and `label`; a place
// the user made of the same folder stays. The same failures.
bool RemoveFilePlace(const std::string& folder, const std::string& label, std::string& error);

// The line of a place: the folder as a file URI (bytes other than letters,
// digits and "/-._~" escaped as %XX), a space, the label.
std::string FilePlaceLine(const std::string& folder, const std::string& label);

} // namespace Qvt::Desktop
