// What the tests of logind's bridge stand on: a D-Bus daemon of the test's
// own in place of the system bus, the fake logind (FakeLogind.cpp) as a
// child, and whether this process holds one of the fake's locks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Messages/tests/PeerProcess.h"

namespace Qvt::Messages::test {

// The daemon listens in a folder of the test's state root, lets every user
// connect, own names and send, and goes when the object does. Programs find
// it through DBUS_SYSTEM_BUS_ADDRESS, which Address() gives.
class CPrivateBus {
public:
    // Starts the daemon; Address() is empty when it did not come up.
    CPrivateBus();
    ~CPrivateBus();
    CPrivateBus(const CPrivateBus&) = delete;
    CPrivateBus& operator=(const CPrivateBus&) = delete;

    const std::string& Address() const { return mAddress; }
    // Points DBUS_SYSTEM_BUS_ADDRESS of this process (and the children it
    // starts later) at the daemon.
    void Export() const;

private:
    pid_t mPid = -1;
    std::string mAddress;
};

// The fake logind (FakeLogind.cpp) as a child, on the bus that
// DBUS_SYSTEM_BUS_ADDRESS names when it starts. While the test waits for its
// answers, the test thread's windows are served.
class CFakeLogind {
public:
    explicit CFakeLogind(const std::vector<std::string>& options = {});

    // Whether it owns its name (waits for it).
    bool Ready();
    // Sends a command; the rest of the answer line that starts with the
    // word `answer` (empty when none came within 30 s).
    std::string Ask(const std::string& command, const std::string& answer);
    // Waits until one lock is held; the inode of its pipe, 0 when none.
    uint64_t WaitForLock();

private:
    CPeerProcess mProcess;
};

// Whether a descriptor of process `pid` (0: this one) is the write end of
// the pipe with inode `inode`: a lock that the fake logind handed out
// ("lock <inode>") is held while some descriptor is.
bool HoldsPipe(uint64_t inode, pid_t pid = 0);

} // namespace Qvt::Messages::test
