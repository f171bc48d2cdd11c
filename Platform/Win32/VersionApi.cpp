/*
 * Answers GetVersionExA from a test override or from a one-line configuration file, with every
 * call taking gLock. The override wins. Otherwise the file is read and parsed into gConfigured,
 * keyed by the state root's name, and that answer is kept until the root changes or a test asks
 * for a reread. A malformed line's ERROR_INVALID_DATA is kept the same way. ParseWindowsVersion is
 * public, so a line can be checked without the file.
 */
#include "Platform/Win32/VersionApi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/StateRoot/StateRoot.h"

namespace Qvt::Win32 {
namespace {

constexpr std::string_view kDefaultVersion = "NT 5.1.2600 Service Pack 3";

// The configuration is read once per state root: the root stands for the
// machine, whose version does not change while a program runs. A line that
// cannot be read is not kept, so the next call tries again.
struct SConfiguredVersion {
    std::string root;
    DWORD error; // ERROR_SUCCESS, or ERROR_INVALID_DATA for a malformed line
    OSVERSIONINFOA info;
};

std::mutex gLock;
std::optional<OSVERSIONINFOA> gOverride;
std::optional<SConfiguredVersion> gConfigured;

// Reads a decimal number into value and, unless terminator is NUL, requires and consumes that
// character: "5.1.2600" gives 5 and leaves "1.2600". from_chars refuses a sign, a leading space
// and any value above a DWORD.
bool TakeNumber(std::string_view& text, DWORD& value, char terminator)
{
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || next == text.data())
        return false;
    text.remove_prefix(static_cast<size_t>(next - text.data()));
    if (terminator != '\0') {
        if (text.empty() || text.front() != terminator)
            return false;
        text.remove_prefix(1);
    }
    return true;
}

// The first line of the configuration file, or the default when there is none.
DWORD ReadConfiguredLine(std::string& line)
{
    const std::string path = StateRoot() + "/config/windows-version";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            return Win32ErrorFromErrno(errno);
        line = kDefaultVersion;
        return ERROR_SUCCESS;
    }
    char buffer[256];
    ssize_t n;
    do {
        // Only the first 256 bytes of the file are read. A read interrupted by a signal is
        // retried.
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    // errno is saved before close, which may change it.
    const int error = errno;
    ::close(fd);
    if (n < 0)
        return Win32ErrorFromErrno(error);
    line.assign(buffer, static_cast<size_t>(n));
    line.resize(line.find('\n') == std::string::npos ? line.size() : line.find('\n'));
    return ERROR_SUCCESS;
}

} // namespace

bool ParseWindowsVersion(std::string_view line, OSVERSIONINFOA& info)
{
    // Trailing line ends are dropped, so a line ending in CR LF still parses.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    OSVERSIONINFOA parsed = {};
    if (line.starts_with("NT "))
        parsed.dwPlatformId = VER_PLATFORM_WIN32_NT;
    else if (line.starts_with("9x "))
        parsed.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    else
        return false;
    line.remove_prefix(3);
    DWORD build = 0;
    if (!TakeNumber(line, parsed.dwMajorVersion, '.') || !TakeNumber(line, parsed.dwMinorVersion, '.') ||
        !TakeNumber(line, build, '\0'))
        return false;
    if (!line.empty()) {
        if (line.front() != ' ')
            return false;
        line.remove_prefix(1);
    }
    // szCSDVersion must keep a NUL. Because parsed is zeroed, text of at most 127 bytes stays
    // terminated. An embedded NUL would cut the text short, so it is refused.
    if (line.size() >= sizeof parsed.szCSDVersion || line.find('\0') != std::string_view::npos)
        return false;
    if (parsed.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (build > 0xFFFF || parsed.dwMajorVersion > 0xFF || parsed.dwMinorVersion > 0xFF)
            return false;
        // For example, "9x 4.10.2222 A" gives build 0x040A08AE: major 4 from bit 24 up, minor 10
        // in bits 16 to 23, and 2222 below.
        build |= (parsed.dwMajorVersion << 24) | (parsed.dwMinorVersion << 16);
    }
    parsed.dwBuildNumber = build;
    std::memcpy(parsed.szCSDVersion, line.data(), line.size());
    // The caller's size field survives the copy.
    const DWORD size = info.dwOSVersionInfoSize;
    info = parsed;
    info.dwOSVersionInfoSize = size;
    return true;
}

BOOL GetVersionExA(OSVERSIONINFOA* info)
{
    if (info == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return FailWith(ERROR_INSUFFICIENT_BUFFER);
    std::lock_guard lock(gLock);
    if (gOverride) {
        *info = *gOverride;
        info->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        return TRUE;
    }
    std::string root = StateRootName();
    // A changed root name, or a reset by RereadWindowsVersionForTesting, reads the file again.
    if (!gConfigured || gConfigured->root != root) {
        std::string line;
        if (DWORD error = ReadConfiguredLine(line))
            return FailWith(error);
        SConfiguredVersion configured{std::move(root), ERROR_SUCCESS, {}};
        configured.info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!ParseWindowsVersion(line, configured.info))
            configured.error = ERROR_INVALID_DATA;
        gConfigured = std::move(configured);
    }
    if (gConfigured->error != ERROR_SUCCESS)
        return FailWith(gConfigured->error);
    *info = gConfigured->info;
    return TRUE;
}

void SetWindowsVersionForTesting(const OSVERSIONINFOA* info)
{
    std::lock_guard lock(gLock);
    if (info)
        gOverride = *info;
    else
        gOverride.reset();
}

void RereadWindowsVersionForTesting()
{
    std::lock_guard lock(gLock);
    gConfigured.reset();
}

} // namespace Qvt::Win32
