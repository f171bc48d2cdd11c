/*
 * Implements the shell's open, properties and change-notice calls over xdg-open, with hooks for
 * tests and the user interface. The three hooks live in globals guarded by one mutex. Each call
 * copies the hook it needs under that lock and calls the copy only after releasing it, so a hook
 * can install another hook without blocking on the lock. ShellExecuteExA's "open" goes through
 * ShellExecuteA. Its "properties" consults the recorder first, then the properties handler.
 */
#include "Platform/Win32/ShellApi.h"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "Platform/Text/WindowsPath.h"

// Passed to posix_spawnp so that the opener inherits this process's environment.
extern char** environ;

namespace Qvt::Win32 {
namespace {

std::mutex gRecorderLock;
ShellExecuteRecorder gRecorder;
ShellChangeRecorder gChangeRecorder;
ShellPropertiesHandler gPropertiesHandler;

HINSTANCE Answer(uintptr_t value)
{
    // Win32 carries these result codes in the HINSTANCE value.
    return reinterpret_cast<HINSTANCE>(value);
}

// "scheme:" with a scheme of letters, digits, '+', '-' and '.', starting with
// a letter and longer than one character (so that "C:\x" stays a path).
bool HasScheme(std::string_view text)
{
    const size_t colon = text.find(':');
    // A colon at position 0 or 1 is not a scheme, so drive paths such as "C:\x" (colon at 1) stay
    // paths. "mailto:a" (colon at 6) passes on to the character check.
    if (colon == std::string_view::npos || colon < 2)
        return false;
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isLetter(text[0]))
        return false;
    for (char c : text.substr(1, colon - 1)) {
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Starts the opener on `target` and reaps it in the background.
bool StartOpener(const std::string& target)
{
    // argv needs writable char arrays, hence the array for the name and the copy of the target.
    char program[] = "xdg-open";
    std::string argument = target;
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    // A detached thread waits for the child so that no zombie is left behind, while the caller
    // returns at once.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

} // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR, int show)
{
    // A null verb counts as "open".
    if (verb != nullptr && std::string_view(verb) != "open")
        return Answer(SE_ERR_NOASSOC);
    if (file == nullptr || *file == '\0')
        return Answer(SE_ERR_NOASSOC);
    ShellExecuteRecorder recorder;
    {
        std::lock_guard lock(gRecorderLock);
        recorder = gRecorder;
    }
    if (recorder) {
        recorder(SShellExecuteCall{verb != nullptr ? verb : "", file, parameters != nullptr ? parameters : "", show});
        // Any value above 32 means success, and 42 is the one these calls use.
        return Answer(42);
    }
    std::string target = file;
    // Text with a scheme goes to the opener unchanged; anything else must convert to a host path.
    if (!HasScheme(target)) {
        std::string host;
        if (Text::HostPathFromWindows(target, host).IsError())
            return Answer(SE_ERR_FNF);
        target = std::move(host);
    }
    // Never an option for the opener: a Linux path is absolute, an address
    // starts with its scheme.
    if (target.front() == '-')
        return Answer(SE_ERR_NOASSOC);
    return Answer(StartOpener(target) ? 42 : SE_ERR_NOASSOC);
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info)
{
    if (info == nullptr)
        return FALSE;
    // A null verb means "open", and the null itself is passed on, which ShellExecuteA also reads
    // as "open".
    const std::string_view verb = info->lpVerb != nullptr ? info->lpVerb : "open";
    if (verb == "open") {
        info->hInstApp =
            ShellExecuteA(info->hwnd, info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory, info->nShow);
        return reinterpret_cast<uintptr_t>(info->hInstApp) > 32 ? TRUE : FALSE;
    }
    // Failure is set first, so every FALSE return below leaves SE_ERR_NOASSOC in hInstApp.
    info->hInstApp = Answer(SE_ERR_NOASSOC);
    if (verb != "properties" || info->lpFile == nullptr || *info->lpFile == '\0')
        return FALSE;
    ShellExecuteRecorder recorder;
    ShellPropertiesHandler handler;
    {
        // Both hooks are copied under one lock, so they come from the same moment.
        std::lock_guard lock(gRecorderLock);
        recorder = gRecorder;
        handler = gPropertiesHandler;
    }
    if (recorder) {
        recorder(SShellExecuteCall{std::string(verb), info->lpFile,
                                   info->lpParameters != nullptr ? info->lpParameters : "", info->nShow});
        info->hInstApp = Answer(42);
        return TRUE;
    }
    // With no handler installed, or when the handler refuses, the call fails with SE_ERR_NOASSOC
    // still set.
    if (!handler || !handler(info->hwnd, info->lpFile))
        return FALSE;
    info->hInstApp = Answer(42);
    return TRUE;
}

ShellPropertiesHandler SetShellPropertiesHandler(ShellPropertiesHandler handler)
{
    std::lock_guard lock(gRecorderLock);
    return std::exchange(gPropertiesHandler, std::move(handler));
}

ShellExecuteRecorder SetShellExecuteRecorder(ShellExecuteRecorder recorder)
{
    std::lock_guard lock(gRecorderLock);
    return std::exchange(gRecorder, std::move(recorder));
}

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2)
{
    ShellChangeRecorder recorder;
    {
        std::lock_guard lock(gRecorderLock);
        recorder = gChangeRecorder;
    }
    if (!recorder)
        return;
    auto text = [flags](LPCVOID item) {
        // Items are read as text only under SHCNF_PATHA; with any other kind they stay empty.
        return flags == SHCNF_PATHA && item != nullptr ? std::string(static_cast<const char*>(item)) : std::string();
    };
    recorder(SShellChangeNotice{eventId, flags, text(item1), text(item2)});
}

ShellChangeRecorder SetShellChangeRecorder(ShellChangeRecorder recorder)
{
    std::lock_guard lock(gRecorderLock);
    return std::exchange(gChangeRecorder, std::move(recorder));
}

} // namespace Qvt::Win32
