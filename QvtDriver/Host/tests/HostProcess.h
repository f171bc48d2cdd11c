// The driver host as a child process of a test: started on the test's own
// state root in the foreground, waited for until it serves, and stopped
// (or killed) again. Also a stand-in host inside the test that echoes each
// request, for the exact bytes a client puts on the wire.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Win32/HostSocket.h"
#include "Platform/Win32/HostWire.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "TestSupport/LocalUsers.h"

namespace Nt::test {

class CHostProcess {
public:
    // Starts `program` ("start --root <root> --foreground" and `options`);
    // false when it did not come up.
    // `launcher` goes in front of the command (e.g. setpriv and its options).
    bool Start(const std::string& program, const std::vector<std::string>& options = {},
               const std::vector<std::string>& launcher = {});
    // SIGTERM, the signal both host programs stop on, and waits; the wait
    // status (-1 when not running). The test host's worker must not be held
    // then: the host lets running requests end before it stops.
    int Stop();
    // Stop by the name some tests call it.
    int Terminate() { return Stop(); }
    // SIGKILL, and waits.
    void Kill();
    // Sends a signal (the test host's worker gate: SIGUSR1 opens, SIGUSR2 holds).
    void Signal(int signal) const;
    pid_t Pid() const { return mPid; }
    // What the host writes to its standard error goes to this file from the
    // next start on (else to the test's own).
    void LogTo(const std::string& path) { mLogPath = path; }

    ~CHostProcess();

private:
    pid_t mPid = -1;
    std::string mLogPath;
};

// Runs `command` with a driver interface object of the calling process;
// the object's own error when it could not be made.
Qvt::CErrorState WithDriver(const std::function<Qvt::CErrorState(Qvt::IQvtDriverAPI&)>& command);

// A connection of the test's own to the state root's host, for frames the
// client library never sends; -1 when there is none.
int ConnectToHost();
// Whether the host closed the connection (waits up to five seconds).
bool HostClosed(int socket);

// On such a connection: a frame from the host within `milliseconds` (false
// when none came, or the connection ended); the next REPLY, past the
// PENDING of a request the driver kept; and an open of the device `path`
// for reading and writing, answering its handle (0 when refused).
bool ReceiveWithin(int socket, int milliseconds, Qvt::Win32::Wire::SReceivedFrame& frame);
bool ReplyWithin(int socket, int milliseconds, Qvt::Win32::Wire::SReceivedFrame& frame,
                 Qvt::Win32::Wire::SReply& reply);
uint32_t OpenPort(int socket, const std::string& path);

// The control request of a command block with no pointers, as the driver
// interface object sends it, and its IOCTL as a call with an OVERLAPPED
// sends it (a request the driver keeps is answered PENDING first).
std::vector<uint8_t> CommandRequest(uint32_t command, uint32_t blockSize);
Qvt::Win32::Wire::SIoctl MiniportControl(uint32_t handle, std::vector<uint8_t> input, uint32_t outputLength);

// Runs `action` in a child process that is the local user `id`: its uid,
// the primary gid its account gives (a uid is no gid), the supplementary
// group `group` alone (the system host's socket group), no capabilities.
// What the action answers comes back; "child failed" when it did not end
// well or `id` has no account. The calling test holds no connection to the
// host meanwhile: a child of a process with threads may take only what it
// makes itself.
std::string RunAsUser(uint32_t id, uint32_t group, const std::function<std::string()>& action);

// The same, started now and waited for later: the test goes on while the
// child runs (the child of a test with a thread of its own would see that
// thread as lost).
class CAsUser {
public:
    CAsUser(uint32_t id, uint32_t group, const std::function<std::string()>& action);
    // Waits for the child if nobody did.
    ~CAsUser();
    CAsUser(const CAsUser&) = delete;
    CAsUser& operator=(const CAsUser&) = delete;

    // What the action answered, or "child failed"; once.
    std::string Wait();

private:
    pid_t mChild = -1;
    int mAnswer = -1;
};

// Local users (TestSupport/LocalUsers.h), by the names the host's tests
// call them.
using Qvt::test::AccountGid;
using Qvt::test::CLocalUsers;

// Runs `command` (through /bin/sh) in a child that is the local user `id`
// (with the primary gid of its account) and the supplementary groups
// `groups`; its exit status and what it wrote to its standard output and
// error (125 when `id` has no account).
struct SCommandRun {
    int status = -1;
    std::string output;
};
SCommandRun RunCommandAs(uint32_t id, const std::vector<uint32_t>& groups, const std::string& command);

// A line of /proc/<pid>/status as a number (the kB of "VmHWM", the count of
// "Threads"); 0 when the line is missing.
uint64_t ProcessStatus(pid_t pid, const std::string& field);

// A host that answers OPEN with handle 4, SHARE with success (leaving the
// shared bytes as they are), and each IOCTL with its own input as output
// (so the command's result pair stays 0) and every InOut buffer as it
// came; it keeps what it received. With `pendingFirst` each IOCTL gets
// PENDING first, and after the REPLY a second REPLY for the same request
// with every output byte 0xEE. `edit`, when given, may change each IOCTL's
// output before it goes back, so that a test scripts a driver's answer.
class CEchoHost {
public:
    using OutputEditor = std::function<void(const Qvt::Win32::Wire::SIoctl& request, std::vector<uint8_t>& output)>;

    explicit CEchoHost(bool pendingFirst = false, OutputEditor edit = {});
    ~CEchoHost();

    std::vector<Qvt::Win32::Wire::SIoctl> Received();

private:
    void Serve();
    void Answer(int socket);

    bool mPendingFirst;
    OutputEditor mEdit;
    int mListen = -1;
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::vector<Qvt::Win32::Wire::SIoctl> mReceived;
    std::vector<std::thread> mPeers;
    std::thread mServer;
};

// Names the port as the SCSI port stand-in does: "Scsi Port <n>" under
// DEVICEMAP with "Driver" `driver`.
void AddDeviceMapPort(const std::string& keyName, const std::string& driver);

} // namespace Nt::test
