/*
 * Runs a program as a child process for tests, with pipes to its stdin and from its stdout. Start
 * must come first. ReadSome collects output into complete lines in mLines and keeps an unfinished
 * tail in mPartial. Expect scans from mUnread and consumes every line it passes. Lines drains and
 * returns every line read. Wait reaps the child and kills it on timeout; the destructor kills a
 * child that is still running.
 */
#include "QvtMainUI/tests/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>

// This is the parent's environment, which serves as the base of the child's.
extern char** environ;

namespace Qvt::test {

CChildProcess::~CChildProcess()
{
    if (mPid > 0) {
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, nullptr, 0);
    }
    if (mInput >= 0)
        ::close(mInput);
    if (mOutput >= 0)
        ::close(mOutput);
}

bool CChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    // Keyed by variable name, so an entry in `environment` replaces the parent's entry of the same
    // name; for example "DISPLAY=:1" overrides any inherited DISPLAY.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        variables[text.substr(0, text.find('='))] = text;
    }
    for (const std::string& text : environment)
        variables[text.substr(0, text.find('='))] = text;
    // envp points into the strings in `variables`, and args into `words`. Both stay alive until
    // posix_spawn has returned.
    std::vector<char*> envp;
    for (auto& [name, text] : variables)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (std::string& word : words)
        args.push_back(word.data());
    args.push_back(nullptr);

    int in[2];
    int out[2];
    // O_CLOEXEC keeps the pipe ends out of the child except the two copied onto stdin and stdout.
    // The copies dup2 makes do not keep that flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // posix_spawn does no PATH search, so args[0] must be a path such as "/usr/bin/Xvfb".
    const int spawned = ::posix_spawn(&mPid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    mInput = in[1];
    mOutput = out[0];
    // After a failed spawn, mPid of -1 makes Signal, Wait and the destructor leave the process
    // alone.
    if (spawned != 0)
        mPid = -1;
    return spawned == 0;
}

void CChildProcess::Send(const std::string& line)
{
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(mInput, text.data(), text.size());
}

// Returns Nothing when poll times out or fails, and End on end of file or a read error. For
// example, "ab\ncd" adds the line "ab" and leaves "cd" pending.
CChildProcess::ERead CChildProcess::ReadSome(int timeoutMs)
{
    pollfd fd{mOutput, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0)
        return ERead::Nothing;
    char buffer[4096];
    const ssize_t got = ::read(mOutput, buffer, sizeof buffer);
    if (got <= 0)
        return ERead::End;
    mPartial.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = mPartial.find('\n')) != std::string::npos;) {
        mLines.push_back(mPartial.substr(0, end));
        mPartial.erase(0, end + 1);
    }
    return ERead::Some;
}

void CChildProcess::Drain()
{
    // A timeout of 0 reads only what is already waiting.
    while (ReadSome(0) == ERead::Some)
        ;
}

// Returns the first unread line that starts with `prefix`, minus the prefix. An empty prefix
// matches any line. Returns nullopt on timeout or end of output.
std::optional<std::string> CChildProcess::Expect(const std::string& prefix, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (; mUnread < mLines.size(); ++mUnread) {
            if (mLines[mUnread].rfind(prefix, 0) == 0)
                return mLines[mUnread++].substr(prefix.size());
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || ReadSome(static_cast<int>(left)) == ERead::End)
            return std::nullopt;
    }
}

const std::vector<std::string>& CChildProcess::Lines()
{
    Drain();
    return mLines;
}

void CChildProcess::Signal(int signal) const
{
    if (mPid > 0)
        ::kill(mPid, signal);
}

// Returns the exit code, or 128 plus the signal number (SIGTERM gives 143). Returns -1 when there
// is no child or it had to be killed after `timeoutMs`.
int CChildProcess::Wait(int timeoutMs)
{
    if (mPid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(mPid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
            mPid = -1;
            return -1;
        }
        // Keep the pipe drained, so that a talkative child never blocks.
        if (ReadSome(10) == ERead::End)
            ::usleep(10000);
    }
    mPid = -1;
    // Output written just before the exit is collected, so Lines and Expect still see it.
    Drain();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace Qvt::test
