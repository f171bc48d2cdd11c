// A drive's property sheet as the shell's "properties" shows it: a small
// read-only window of what the drive's volume answers (its label, file
// system and serial number), or why there is none.
#pragma once

#include <string>

class QWidget;

namespace Qvt::Ui {

// The window for the drive root `root` ("X:\", code page 936), not yet
// shown; it frees itself when closed.
QWidget* MakeDrivePropertiesWindow(QWidget* owner, const std::string& root);

// Makes ShellExecuteExA's "properties" show that window (modeless, raised)
// for the roots it is given; any other file is refused. Needs the forms'
// application.
void InstallDrivePropertiesHandler();

} // namespace Qvt::Ui
