// The log of the system's background programs (the driver host and the
// service): what they do and why each thing failed, with the system's own
// error text. Where a systemd journal runs, each line is a journal entry
// under the program's name (journalctl -t <program>); otherwise it goes to
// "<state root>/log/<program>.log", rotated once it passes a size (the last
// three files kept). QVT_LOG=file or QVT_LOG=journal chooses the place.
// Until a program opens the log, lines go nowhere: a library that logs does
// not speak inside tests and tools that never asked for a log.
#pragma once

#include <cstdarg>
#include <string>

namespace Qvt::Log {

enum class ELevel { Info, Warning, Error };

// Opens the log of `program`; a later call replaces the earlier one.
void OpenSystemLog(const std::string& program, const std::string& stateRoot);
void CloseSystemLog();

// Where the lines go, as a user reads it: "the journal (journalctl -t
// qvtarken)" or the file's path; empty while no log is open.
std::string SystemLogPlace();

// One line; printf's format.
void LogLine(ELevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogLineV(ELevel level, const char* format, std::va_list arguments);

// The system's text for an errno value ("Permission denied").
std::string OsErrorText(int error);

} // namespace Qvt::Log
