#include "Platform/Log/SystemLog.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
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

// A user's allowance of lines: kUserLogBurst at most, one more every
// kUserLogSeconds; the lines it could not pay for since its last that passed.
struct SUserLines {
    double allowance = kUserLogBurst;
    std::chrono::steady_clock::time_point since;
    unsigned long long leftOut = 0;
};
// Users past this many are forgotten once their allowance is whole again.
constexpr size_t kUsersRemembered = 1024;

thread_local long long tLogUser = -1;

struct SLog {
    std::mutex mutex;
    EPlace place = EPlace::None;
    std::string program;
    std::string root;
    std::string path; // the file's
    std::string name; // the file's, inside the folder
    int folder = -1;  // log/, held open so that no link swapped in later is followed
    int fd = -1;
    std::map<unsigned, SUserLines> users;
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
// other name (never a link, nor a hard link to a file elsewhere). Whatever
// else lies at the name is passed over without waiting on it: the open does
// not block (a FIFO with no reader fails at once, one with a reader opens and
// is refused by its type), and the file's type is checked on the descriptor.
// `exclusive`: only a file this open makes.
int OpenLogFile(int folder, const std::string& name, bool exclusive = false)
{
    const int fd = ::openat(folder, name.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                (exclusive ? O_EXCL : 0),
                            0600);
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
        ::fcntl(fd, F_SETFL, O_APPEND) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A name in the folder that no other user can know beforehand:
// "<program>-<uid>-<16 random hexadecimal digits>.log".
std::string UnforeseeableName(const std::string& program)
{
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random)
        random ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  static_cast<uint64_t>(::getpid()) << 32;
    char digits[24];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
    return program + "-" + std::to_string(::getuid()) + "-" + digits + ".log";
}

// The program's file, "<program>.log"; when another user's file, a link or
// anything but a regular file of this user's lies there, one named with its
// uid beside it; and when that name is taken too, a new file under a name
// nobody could take first, which the program names (SystemLogPlace), so
// that nothing another user plants in the shared folder keeps the program
// from logging.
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
    for (int attempt = 0; attempt < 8 && log.fd < 0; ++attempt) {
        const std::string name = UnforeseeableName(log.program);
        log.fd = OpenLogFile(log.folder, name, true);
        if (log.fd >= 0) {
            log.name = name;
            log.path = folder + "/" + name;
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

// Whether a line of `uid` may go out now; `leftOut` is set to the lines of
// the user that were counted instead since its last line that went out, and
// `first` when this line is the first one counted.
bool AllowUserLine(SLog& log, unsigned uid, unsigned long long& leftOut, bool& first)
{
    const auto now = std::chrono::steady_clock::now();
    if (log.users.size() >= kUsersRemembered) {
        std::erase_if(log.users, [&](const auto& entry) {
            return entry.second.leftOut == 0 &&
                   now - entry.second.since >= std::chrono::seconds(kUserLogSeconds * kUserLogBurst);
        });
    }
    const auto [found, added] = log.users.try_emplace(uid);
    SUserLines& lines = found->second;
    if (added)
        lines.since = now;
    const double earned = std::chrono::duration<double>(now - lines.since).count() / kUserLogSeconds;
    lines.allowance = std::min<double>(kUserLogBurst, lines.allowance + earned);
    lines.since = now;
    first = false;
    leftOut = 0;
    if (lines.allowance < 1) {
        first = lines.leftOut++ == 0;
        return false;
    }
    lines.allowance -= 1;
    leftOut = std::exchange(lines.leftOut, 0);
    return true;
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

void EmitLocked(SLog& log, ELevel level, const std::string& message)
{
    if (log.place == EPlace::Journal &&
        ::sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", Priority(level), "SYSLOG_IDENTIFIER=%s",
                          log.program.c_str(), "QVT_ROOT=%s", log.root.c_str(), nullptr) >= 0)
        return;
    // No journal after all: the file takes the line.
    WriteFileLocked(log, level, message);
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
    if (tLogUser >= 0) {
        const auto uid = static_cast<unsigned>(tLogUser);
        unsigned long long leftOut = 0;
        bool first = false;
        if (!AllowUserLine(log, uid, leftOut, first)) {
            if (first)
                EmitLocked(log, ELevel::Warning,
                           "uid " + std::to_string(uid) + " causes more than " + std::to_string(kUserLogBurst) +
                               " lines in a short time: its further lines are counted, not written, until it slows "
                               "down");
            return;
        }
        if (leftOut != 0)
            EmitLocked(log, ELevel::Warning,
                       "uid " + std::to_string(uid) + ": " + std::to_string(leftOut) + " lines were left out");
    }
    EmitLocked(log, level, message);
}

void LogLine(ELevel level, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    LogLineV(level, format, arguments);
    va_end(arguments);
}

CUserLogScope::CUserLogScope(unsigned uid) : mPrevious(std::exchange(tLogUser, static_cast<long long>(uid))) {}

CUserLogScope::~CUserLogScope()
{
    tLogUser = mPrevious;
}

std::string OsErrorText(int error)
{
    char buffer[256];
    // The GNU strerror_r answers its text, in the buffer or a static one.
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace Qvt::Log
