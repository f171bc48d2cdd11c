/*
 * Drives one MessagePeer child over two pipes: Command writes a line to its stdin, and ReadSome
 * reads its stdout, filing "got " lines in mGot and all other lines in mLines. Expect takes the
 * first reply line with a given prefix, MakeWindow and Settle build on it, and Got waits until
 * enough messages are logged. Every wait also pumps this process's own window messages when
 * MessageWakeFd is ready, so a peer sending to the test's windows is not left waiting for an
 * answer.
 */
#include "Platform/Messages/tests/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Platform/Messages/MessageWindow.h"

namespace Qvt::Messages::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 so that a passed deadline gives poll a zero timeout instead of a negative one, which
// would wait forever.
int Remaining(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

std::string HandleText(uint32_t handle)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", handle);
    return text;
}

// Drops the 0x so the line matches the peer's log; for example Got(0x1000A, 1024, 1, -1) gives
// "0001000A 1024 1 -1".
std::string Got(uint32_t window, uint32_t message, long long wParam, long long lParam)
{
    return HandleText(window).substr(2) + " " + std::to_string(message) + " " + std::to_string(wParam) + " " +
           std::to_string(lParam);
}

CPeerProcess::CPeerProcess(int uid)
{
    std::vector<std::string> command = {QVT_MESSAGE_PEER};
    // A negative uid starts the peer as the current user.
    if (uid >= 0)
        command.insert(command.end(), {"--uid", std::to_string(uid)});
    Start(command);
}

CPeerProcess::CPeerProcess(const std::vector<std::string>& command)
{
    Start(command);
}

void CPeerProcess::Start(const std::vector<std::string>& command)
{
    int toPeer[2];
    int fromPeer[2];
    // O_CLOEXEC keeps these ends out of other children, while the dup2 copies made in the child
    // lack the flag and so survive execv as its stdin and stdout.
    if (::pipe2(toPeer, O_CLOEXEC) != 0 || ::pipe2(fromPeer, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    mPid = ::fork();
    if (mPid == 0) {
        ::dup2(toPeer[0], STDIN_FILENO);
        ::dup2(fromPeer[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    // With the child's ends closed, a peer that exits shows up as EOF on mOutput.
    mInput = toPeer[1];
    mOutput = fromPeer[0];
}

CPeerProcess::~CPeerProcess()
{
    if (mPid > 0) {
        // Besides the exit command, closing the input ends the peer at EOF; it gets 10 s before it
        // is killed.
        Command("exit");
        ::close(mInput);
        int status = 0;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (::waitpid(mPid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(mPid, SIGKILL);
                ::waitpid(mPid, &status, 0);
                break;
            }
            // The peer may be sending to the test thread's windows on its way out.
            PumpMessages(5);
        }
    } else {
        ::close(mInput);
    }
    ::close(mOutput);
}

void CPeerProcess::Command(const std::string& line)
{
    const std::string text = line + "\n";
    // After Kill the pid is -1 and commands are dropped; a failed write is ignored.
    if (mPid > 0)
        [[maybe_unused]] const ssize_t ignored = ::write(mInput, text.data(), text.size());
}

bool CPeerProcess::ReadSome(int timeoutMs)
{
    const int wake = MessageWakeFd();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd ready[2] = {{mOutput, POLLIN, 0}, {wake, POLLIN, 0}};
        const int count = ::poll(ready, 2, Remaining(deadline));
        if (count > 0 && ready[1].revents != 0)
            PumpMessages(0);
        if (count > 0 && ready[0].revents != 0) {
            char chunk[4096];
            const ssize_t got = ::read(mOutput, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            mBuffer.append(chunk, static_cast<size_t>(got));
            for (size_t end; (end = mBuffer.find('\n')) != std::string::npos;) {
                std::string line = mBuffer.substr(0, end);
                mBuffer.erase(0, end + 1);
                if (line.rfind("got ", 0) == 0)
                    mGot.push_back(line.substr(4));
                else
                    mLines.push_back(std::move(line));
            }
            // Returns after a single read, even one that held no whole line; false means EOF, a
            // read error or the timeout.
            return true;
        }
        if (Remaining(deadline) == 0)
            return false;
    }
}

std::string CPeerProcess::Expect(const std::string& prefix, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (auto it = mLines.begin(); it != mLines.end(); ++it) {
            // The prefix must be followed by a space; the rest of the line is returned and the
            // line removed, and an empty string means none came in time.
            if (it->rfind(prefix + " ", 0) == 0) {
                std::string rest = it->substr(prefix.size() + 1);
                mLines.erase(it);
                return rest;
            }
        }
        if (!ReadSome(Remaining(deadline)) && Remaining(deadline) == 0)
            return {};
    }
}

uint32_t CPeerProcess::MakeWindow(const std::string& spec)
{
    Command("window " + spec);
    // strtoul reads the 8 hex digits; a failed window is printed as 00000000 and so yields 0.
    return static_cast<uint32_t>(std::strtoul(Expect("window").c_str(), nullptr, 16));
}

std::vector<std::string> CPeerProcess::Got(size_t count, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The whole log is returned without being cleared, and it may hold fewer than count lines if
    // the deadline passed.
    while (mGot.size() < count && Remaining(deadline) > 0)
        ReadSome(Remaining(deadline));
    return mGot;
}

std::vector<std::string> CPeerProcess::Settle()
{
    // The peer answers commands in order, so once "destroyed" is read, every message it logged
    // before is already in mGot.
    Command("destroy 0");
    Expect("destroyed");
    return mGot;
}

void CPeerProcess::Kill()
{
    if (mPid > 0) {
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
        // A pid of -1 makes the destructor skip the exit command and the wait.
        mPid = -1;
    }
}

} // namespace Qvt::Messages::test
