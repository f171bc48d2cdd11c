// A drive's property sheet as the shell's "properties" shows it: a small
// read-only window of what the drive's volume answers (its label, file
// system and serial number), or why there is none. And an optical drive's
// sheet as the system's storage library showed it ("storprop.dll",
// DvdLauncher): the device as it names itself and its DVD region.
#pragma once

#include <string>

class QWidget;

namespace Qvt::Ui {

// The window for the drive root `root` ("X:\", code page 936), not yet
// shown; it frees itself when closed.
QWidget* MakeDrivePropertiesWindow(QWidget* owner, const std::string& root);

// The optical drive `letter`'s sheet, not yet shown; it frees itself when
// closed: vendor, product and revision from INQUIRY, and the region state
// REPORT KEY (RPC state) answers: the region set (or none) and the changes
// the user has left; why not, where the drive does not answer.
QWidget* MakeOpticalDriveWindow(QWidget* owner, char letter);

// Makes ShellExecuteExA's "properties" show that window (modeless, raised)
// for the roots it is given; any other file is refused. And the built-in
// storage library's DvdLauncher show the optical drive's sheet. Needs the
// forms' application.
void InstallDrivePropertiesHandler();

} // namespace Qvt::Ui
