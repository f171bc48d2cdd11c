#include "Platform/Log/SystemLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

namespace Qvt::Log {
namespace {

// A file passing this size is moved aside; this many older files are kept.
constexpr off_t kRotateBytes = 1 << 20;
constexpr int kKeptFiles = 3;
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

enum class EPlace { None, Journal, File };

struct SLog {
    std::mutex mutex;
    EPlace place = EPlace::None;
    std::string program;
    std::string root;
    std::string path; // the file's
    std::string name; // the file's, inside the folder
    int folder = -1;  // log/, held open so that no link swapped in later is followed
    int fd = -1;
};

SLog& TheLog()
{
    static auto& log = *new SLog; // outlives every thread that may log
    return log;
}

bool JournalRuns()
{
    return ::access(kJournalSocket, W_OK) == 0;
}

// The folder is shared by every user's programs, like run/: each writes
// files of its own in it. It is reached without following a link and used
// only when root or this user owns it, so that a link or folder another user
// planted cannot make a root program write where it points.
int OpenLogFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 01777) == 0)
        ::chmod(folder.c_str(), 01777);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()))
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A log file of this program's own: a regular file this user owns with no
// other name (never a link, nor a hard link to a file elsewhere).
int OpenLogFile(int folder, const std::string& name)
{
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A file another user owns is left alone and the program writes one named
// with its uid beside it.
void OpenFileLocked(SLog& log)
{
    const std::string folder = log.root + "/log";
    if (log.folder < 0)
        log.folder = OpenLogFolder(folder);
    if (log.folder < 0)
        return;
    for (const std::string& name : {log.program + ".log", log.program + "-" + std::to_string(::getuid()) + ".log"}) {
        log.fd = OpenLogFile(log.folder, name);
        if (log.fd >= 0) {
            log.name = name;
            log.path = folder + "/" + name;
            return;
        }
    }
}

void RotateLocked(SLog& log)
{
    struct stat st{};
    if (log.fd < 0 || ::fstat(log.fd, &st) != 0 || st.st_size < kRotateBytes)
        return;
    for (int i = kKeptFiles - 1; i >= 1; --i)
        ::renameat(log.folder, (log.name + "." + std::to_string(i)).c_str(), log.folder,
                   (log.name + "." + std::to_string(i + 1)).c_str());
    ::renameat(log.folder, log.name.c_str(), log.folder, (log.name + ".1").c_str());
    ::close(log.fd);
    log.fd = OpenLogFile(log.folder, log.name);
}

const char* LevelWord(ELevel level)
{
    switch (level) {
    case ELevel::Info: return "info";
    case ELevel::Warning: return "warning";
    case ELevel::Error: return "error";
    }
    return "info";
}

int Priority(ELevel level)
{
    return level == ELevel::Error ? LOG_ERR : level == ELevel::Warning ? LOG_WARNING : LOG_INFO;
}

// A line stays one line: what a caller names (a path, a peer's text) cannot
// start a forged one.
std::string OneLine(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    return text;
}

std::string TimeStamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d UTC", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

void WriteFileLocked(SLog& log, ELevel level, const std::string& message)
{
    if (log.fd < 0)
        OpenFileLocked(log);
    if (log.fd < 0)
        return;
    const std::string line = TimeStamp() + " " + log.program + "[" + std::to_string(::getpid()) + "] " +
                             LevelWord(level) + ": " + message + "\n";
    // One write per line: O_APPEND keeps lines of threads and processes whole.
    [[maybe_unused]] const ssize_t written = ::write(log.fd, line.data(), line.size());
    RotateLocked(log);
}

} // namespace

void OpenSystemLog(const std::string& program, const std::string& stateRoot)
{
    SLog& log = TheLog();
    std::lock_guard lock(log.mutex);
    if (log.fd >= 0)
        ::close(std::exchange(log.fd, -1));
    if (log.folder >= 0)
        ::close(std::exchange(log.folder, -1));
    log.path.clear();
    log.name.clear();
    log.program = program;
    log.root = stateRoot;
    const char* chosen = std::getenv("QVT_LOG");
    const std::string choice = chosen != nullptr ? chosen : "";
    log.place = choice == "file" ? EPlace::File : choice == "journal" || JournalRuns() ? EPlace::Journal : EPlace::File;
    if (log.place == EPlace::File)
        OpenFileLocked(log);
}

void CloseSystemLog()
{
    SLog& log = TheLog();
    std::lock_guard lock(log.mutex);
    if (log.fd >= 0)
        ::close(std::exchange(log.fd, -1));
    if (log.folder >= 0)
        ::close(std::exchange(log.folder, -1));
    log.place = EPlace::None;
}

std::string SystemLogPlace()
{
    SLog& log = TheLog();
    std::lock_guard lock(log.mutex);
    switch (log.place) {
    case EPlace::None: return {};
    case EPlace::Journal: return "the journal (journalctl -t " + log.program + ")";
    case EPlace::File: return log.path;
    }
    return {};
}

void LogLineV(ELevel level, const char* format, std::va_list arguments)
{
    SLog& log = TheLog();
    if (log.place == EPlace::None)
        return;
    char buffer[1024];
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    std::string message;
    if (length >= 0 && static_cast<size_t>(length) >= sizeof buffer) {
        message.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(message.data(), message.size(), format, arguments);
        message.pop_back();
    } else if (length >= 0) {
        message.assign(buffer, static_cast<size_t>(length));
    }
    message = OneLine(std::move(message));

    std::lock_guard lock(log.mutex);
    if (log.place == EPlace::Journal &&
        ::sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", Priority(level), "SYSLOG_IDENTIFIER=%s",
                          log.program.c_str(), "QVT_ROOT=%s", log.root.c_str(), nullptr) >= 0)
        return;
    // No journal after all: the file takes the line.
    WriteFileLocked(log, level, message);
}

void LogLine(ELevel level, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    LogLineV(level, format, arguments);
    va_end(arguments);
}

std::string OsErrorText(int error)
{
    char buffer[256];
    // The GNU strerror_r answers its text, in the buffer or a static one.
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace Qvt::Log
