/*
 * Starts the driver host as a child process, waits until it prints "serving" on a pipe tied to its
 * standard output, and stops it with SIGTERM or SIGKILL, reaping it each time so that mPid goes
 * back to -1. The connection helpers open the state root's host socket and read frames with poll
 * timeouts, skipping any frame that is not a REPLY. The user helpers fork, take on a local user's
 * uid, account gid and the given supplementary groups, and hand back what the child said through a
 * pipe. CEchoHost binds the same socket path itself, accepts on one thread and answers each
 * connection on a thread of its own, keeping every decoded IOCTL under a mutex.
 */
#include "QvtDriver/Host/tests/HostProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "Base/LittleEndian.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/HostSocket.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/SrbIoControl.h"

// Passed to posix_spawn so that the host inherits the test's environment; a launcher such as env
// can add to it.
extern char** environ;

namespace Nt::test {

using namespace Qvt::Win32::Wire;

bool CHostProcess::Start(const std::string& program, const std::vector<std::string>& options,
                         const std::vector<std::string>& launcher)
{
    const std::string root = Qvt::Win32::StateRoot();
    std::vector<std::string> words = launcher;
    // The launcher comes first, so "/usr/bin/env LD_PRELOAD=… <program> start …" runs the program
    // under it.
    words.insert(words.end(), {program, "start", "--root", root, "--foreground"});
    words.insert(words.end(), options.begin(), options.end());
    // argv points into the strings of words, so words must live until posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves the duplicate without close-on-exec, so the child keeps the pipe as its stdout
    // while every other copy closes on exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Without a log path the child's standard error stays the test's own; with one, it is appended
    // to the file.
    if (!mLogPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, mLogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
    // posix_spawn does not search PATH, so words[0] (the launcher or the program) must be a path.
    const int spawned = ::posix_spawn(&mPid, words[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        mPid = -1;
        return false;
    }
    // It says "serving" once the socket listens.
    std::string said;
    char buffer[64];
    pollfd fd{out[0], POLLIN, 0};
    // The text builds up across 64-byte reads, so "serving" is found even when split between two
    // of them; the loop also ends after 30 s of silence, at end of file or on a read error.
    while (said.find("serving") == std::string::npos && ::poll(&fd, 1, 30000) > 0) {
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        said.append(buffer, static_cast<size_t>(got));
    }
    ::close(out[0]);
    // On false the child may still be running with mPid set, and Stop (or the destructor) reaps
    // it.
    return said.find("serving") != std::string::npos;
}

// Returns the raw wait status, which the caller decodes with the W* macros.
int CHostProcess::Stop()
{
    if (mPid < 0)
        return -1;
    ::kill(mPid, SIGTERM);
    int status = 0;
    ::waitpid(mPid, &status, 0);
    mPid = -1;
    return status;
}

void CHostProcess::Kill()
{
    if (mPid < 0)
        return;
    ::kill(mPid, SIGKILL);
    ::waitpid(mPid, nullptr, 0);
    mPid = -1;
}

void CHostProcess::Signal(int signal) const
{
    if (mPid >= 0)
        ::kill(mPid, signal);
}

CHostProcess::~CHostProcess()
{
    // A host still running at destruction gets SIGTERM and is waited for.
    Stop();
}

Qvt::CErrorState WithDriver(const std::function<Qvt::CErrorState(Qvt::IQvtDriverAPI&)>& command)
{
    Qvt::CErrorState error;
    Qvt::IQvtDriverAPI* api = nullptr;
    Qvt::Win32::HANDLE mutex = nullptr;
    Qvt::CreateDriverInterface(&error, &api, &mutex);
    // When the interface cannot be made, `command` never runs and the creation error is returned.
    if (error.IsError())
        return error;
    error = command(*api);
    Qvt::DestroyDriverInterface(api, mutex);
    return error;
}

int ConnectToHost()
{
    const std::string path = HostSocketPath(Qvt::Win32::StateRoot());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the terminating NUL as well.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // When socket() fails, s is already -1 and is returned as it is.
    if (s >= 0 && ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

bool HostClosed(int socket)
{
    char byte;
    timeval timeout{5, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const ssize_t got = ::recv(socket, &byte, 1, 0);
    // Bytes the host left unread make the close a reset.
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

bool ReceiveWithin(int socket, int milliseconds, SReceivedFrame& frame)
{
    pollfd ready{socket, POLLIN, 0};
    return ::poll(&ready, 1, milliseconds) == 1 && ReceiveFrame(socket, frame) == EReceive::Frame;
}

bool ReplyWithin(int socket, int milliseconds, SReceivedFrame& frame, SReply& reply)
{
    // Each frame gets the whole timeout afresh, so a PENDING frame before the REPLY lengthens the
    // wait.
    while (ReceiveWithin(socket, milliseconds, frame)) {
        if (frame.header.type == eFrame_Reply)
            return DecodeReply(frame.payload.data(), frame.payload.size(), reply);
    }
    return false;
}

uint32_t OpenPort(int socket, const std::string& path)
{
    SReceivedFrame frame;
    SReply reply;
    // The open uses request id 1 and takes the first frame as its reply without checking its type;
    // the handle is the reply's information field.
    if (!SendFrame(socket, EncodeOpen(1, SOpen{0xC0000000, path})) || !ReceiveWithin(socket, 5000, frame) ||
        !DecodeReply(frame.payload.data(), frame.payload.size(), reply) || reply.status != 0)
        return 0;
    return reply.information;
}

std::vector<uint8_t> CommandRequest(uint32_t command, uint32_t blockSize)
{
    // The vector is zero-filled, so every byte of the block past the magic and the command is 0.
    std::vector<uint8_t> request(Qvt::SrbIoControl::kSize + blockSize);
    Qvt::SrbIoControl::Fill(request.data(), blockSize);
    uint8_t* block = request.data() + Qvt::SrbIoControl::kSize;
    Qvt::StoreLE32(block + Qvt::DriverCommandHeader::kMagicOffset, Qvt::DriverCommandHeader::kMagic);
    Qvt::StoreLE32(block + Qvt::DriverCommandHeader::kCommandOffset, command);
    return request;
}

SIoctl MiniportControl(uint32_t handle, std::vector<uint8_t> input, uint32_t outputLength)
{
    // It carries no registered buffers; the overlapped flag makes the host answer PENDING first
    // for a request the driver keeps.
    return SIoctl{handle, Qvt::kIoctlScsiMiniport, outputLength, std::move(input), {}, eIoctl_Overlapped};
}

CAsUser::CAsUser(uint32_t id, uint32_t group, const std::function<std::string()>& action)
{
    const int64_t gid = AccountGid(id);
    int answer[2];
    // On any failure before fork, mChild stays -1 and Wait answers "child failed".
    if (gid < 0 || ::pipe2(answer, O_CLOEXEC) != 0)
        return;
    mChild = ::fork();
    if (mChild < 0) {
        ::close(answer[0]);
        ::close(answer[1]);
        return;
    }
    if (mChild == 0) {
        ::close(answer[0]);
        const gid_t groups[] = {group};
        const auto primary = static_cast<gid_t>(gid);
        // Groups are set before the uid is dropped, because once the process is no longer root it
        // can change neither its groups nor its gids; exit status 10 marks a failed switch.
        if (::setgroups(1, groups) != 0 || ::setresgid(primary, primary, primary) != 0 ||
            ::setresuid(id, id, id) != 0)
            ::_exit(10);
        const std::string said = action();
        // A short write exits with 11, so the parent reports "child failed" rather than a cut-off
        // answer.
        const bool written = ::write(answer[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 11);
    }
    ::close(answer[1]);
    mAnswer = answer[0];
}

std::string CAsUser::Wait()
{
    if (mChild < 0)
        return "child failed";
    std::string said;
    char buffer[256];
    ssize_t got;
    // Reads until end of file, which comes when the child exits, since the parent closed its own
    // write end.
    while ((got = ::read(mAnswer, buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<size_t>(got));
    ::close(mAnswer);
    int status = 0;
    ::waitpid(std::exchange(mChild, -1), &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "child failed";
}

CAsUser::~CAsUser()
{
    Wait();
}

std::string RunAsUser(uint32_t id, uint32_t group, const std::function<std::string()>& action)
{
    return CAsUser(id, group, action).Wait();
}

SCommandRun RunCommandAs(uint32_t id, const std::vector<uint32_t>& groups, const std::string& command)
{
    SCommandRun run;
    // Made before the fork: the child of a process with threads may not
    // allocate.
    const std::vector<gid_t> list(groups.begin(), groups.end());
    // A missing account gives status 125 with a message; a failed pipe or fork returns status -1
    // and no output.
    const int64_t gid = AccountGid(id);
    if (gid < 0) {
        run.status = 125;
        run.output = "uid " + std::to_string(id) + " has no account";
        return run;
    }
    const auto primary = static_cast<gid_t>(gid);
    // Closed on exec: a command another thread starts meanwhile must not
    // hold this one's output open (its reader would wait for that one).
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    const pid_t child = ::fork();
    if (child < 0)
        return run;
    if (child == 0) {
        ::close(out[0]);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        if (::setgroups(list.size(), list.data()) != 0 || ::setresgid(primary, primary, primary) != 0 ||
            ::setresuid(id, id, id) != 0)
            ::_exit(125);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(126);
    }
    ::close(out[1]);
    char buffer[256];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<size_t>(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal reports 128 plus the signal number, as a shell does, e.g. 137 for
    // SIGKILL.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

uint64_t ProcessStatus(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // A prefix test on "<field>:"; strtoull skips the spaces and stops at " kB", so "VmHWM:
        // 1234 kB" gives 1234.
        if (line.rfind(field + ":", 0) == 0)
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return 0;
}

CEchoHost::CEchoHost(bool pendingFirst, OutputEditor edit) : mPendingFirst(pendingFirst), mEdit(std::move(edit))
{
    const std::string root = Qvt::Win32::StateRoot();
    const std::string run = root + "/run";
    ::mkdir(run.c_str(), 01777);
    const std::string path = HostSocketPath(root);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    mListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A path that is still bound, e.g. one left by an earlier host, makes bind fail and ends the
    // test run.
    if (::bind(mListen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(mListen, 8) != 0)
        std::abort();
    mServer = std::thread([this] { Serve(); });
}

CEchoHost::~CEchoHost()
{
    // Serve polls every 100 ms, so it sees mStop within that time; the peer threads end only when
    // their clients close, and the destructor waits for that.
    mStop = true;
    ::shutdown(mListen, SHUT_RDWR);
    mServer.join();
    // mPeers is only touched by the server thread, which has been joined by now, so no lock is
    // needed here.
    for (std::thread& peer : mPeers)
        peer.join();
    ::close(mListen);
    ::unlink(HostSocketPath(Qvt::Win32::StateRoot()).c_str());
}

std::vector<SIoctl> CEchoHost::Received()
{
    std::lock_guard lock(mMutex);
    // Returns a copy made under the lock, since peer threads may still be appending.
    return mReceived;
}

void CEchoHost::Serve()
{
    while (!mStop) {
        pollfd fd{mListen, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        const int socket = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        mPeers.emplace_back([this, socket] { Answer(socket); });
    }
}

void CEchoHost::Answer(int socket)
{
    SReceivedFrame frame;
    while (ReceiveFrame(socket, frame) == EReceive::Frame) {
        const uint32_t id = frame.header.requestId;
        SReply reply;
        if (frame.header.type == eFrame_Open) {
            reply.information = 4;
        } else if (frame.header.type == eFrame_Share) {
            // Taken, unmapped: a shared buffer's bytes stay where the client
            // put them, which is their echo.
        } else if (frame.header.type == eFrame_Ioctl) {
            SIoctl ioctl;
            // An IOCTL that does not decode ends the whole connection without a reply.
            if (!DecodeIoctl(frame.payload.data(), frame.payload.size(), frame.header.fdCount, ioctl))
                break;
            reply.output = ioctl.input;
            // The output is the input cut to outputLength and never made longer; e.g. 40 input
            // bytes with outputLength 16 give 16 bytes back.
            reply.output.resize(std::min<size_t>(reply.output.size(), ioctl.outputLength));
            if (mEdit)
                mEdit(ioctl, reply.output);
            // Set after the editor runs, so it counts whatever the editor left.
            reply.information = static_cast<uint32_t>(reply.output.size());
            for (const SRegistration& buffer : ioctl.buffers) {
                // Only frame-carried InOut buffers go back; shared buffers already sit in the
                // client's memory.
                if (buffer.access == EAccess::InOut)
                    reply.buffers.push_back(buffer);
            }
            {
                std::lock_guard lock(mMutex);
                mReceived.push_back(ioctl);
            }
            if (mPendingFirst)
                SendFrame(socket, EncodePending(id));
        } else {
            // Other frame types, such as CLOSE, get no reply at all.
            continue; // CLOSE needs no answer here
        }
        SendFrame(socket, EncodeReply(id, reply));
        if (mPendingFirst && frame.header.type == eFrame_Ioctl) {
            // The second REPLY reuses the same id and the same buffers, and only its output bytes
            // change to 0xEE.
            std::fill(reply.output.begin(), reply.output.end(), 0xEE);
            SendFrame(socket, EncodeReply(id, reply));
        }
    }
    ::close(socket);
}

void AddDeviceMapPort(const std::string& keyName, const std::string& driver)
{
    using namespace Qvt::Registry;
    CRegKey key;
    // A failure to create the key or set "Driver" aborts, because tests that rely on the port
    // cannot go on without it.
    if (CRegKey::Create(ERegRoot::LocalMachine, "HARDWARE\\DEVICEMAP\\Scsi\\" + keyName, {}, key) !=
            ERegStatus::Success ||
        key.SetString("Driver", driver) != ERegStatus::Success)
        std::abort();
}

} // namespace Nt::test
