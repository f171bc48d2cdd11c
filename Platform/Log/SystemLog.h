// The log of the system's background programs (the driver host and the
// service): what they do and why each thing failed, with the system's own
// error text. Where a systemd journal runs, each line is a journal entry
// under the program's name (journalctl -t <program>); otherwise it goes to
// "<state root>/log/<program>.log", rotated once it passes a size (the last
// three files kept). QVT_LOG=file or QVT_LOG=journal chooses the place.
// Until a program opens the log, lines go nowhere: a library that logs does
// not speak inside tests and tools that never asked for a log. The file is
// opened so that nothing another user plants in the shared folder blocks or
// hides it, and the lines a user's requests cause are limited per user.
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

// While the object lives, the lines the calling thread logs are those of the
// user `uid` (a peer the program serves): a user may log a burst of
// kUserLogBurst lines and then one every kUserLogSeconds seconds. The lines
// beyond are counted instead of written (the first of them says so), and
// the count goes out with the user's next line that passes, so that one
// user's flood of failing requests neither fills the journal nor rotates the
// program's earlier lines (its start among them) out of the log. Scopes
// nest; the innermost names the user.
inline constexpr unsigned kUserLogBurst = 20;
inline constexpr unsigned kUserLogSeconds = 3;
class CUserLogScope {
public:
    explicit CUserLogScope(unsigned uid);
    ~CUserLogScope();
    CUserLogScope(const CUserLogScope&) = delete;
    CUserLogScope& operator=(const CUserLogScope&) = delete;

private:
    long long mPrevious;
};

// The system's text for an errno value ("Permission denied").
std::string OsErrorText(int error);

} // namespace Qvt::Log
