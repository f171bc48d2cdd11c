// What the tests of logind's bridge stand on: a D-Bus daemon of the test's
// own in place of the system bus, the fake logind (FakeLogind.cpp) as a
// child, and whether this process holds one of the fake's locks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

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

// Whether a descriptor of process `pid` (0: this one) is the write end of
// the pipe with inode `inode`: a lock that the fake logind handed out
// ("lock <inode>") is held while some descriptor is.
bool HoldsPipe(uint64_t inode, pid_t pid = 0);

} // namespace Qvt::Messages::test
