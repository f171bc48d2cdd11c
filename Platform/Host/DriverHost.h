// The driver host: the process that stands for the system with one driver
// loaded. It takes a state root (one host per root, by a lock file), starts
// the machine as the system would (volatile registry keys cleared, the
// driver's service key in place, DriverEntry run for the System process),
// and serves the driver's devices on a Unix socket (HostWire.h): each
// connection is a process of its own, whose OPEN, CLOSE and IOCTL frames
// become the driver's create, close and control requests. At stop it
// refuses new requests, lets running ones end, sends each unit SHUTDOWN
// and FLUSH, unloads the driver and removes the socket and the volatile
// keys.
//
// A per-user host serves only its own uid and impersonates no one; a system
// host (with the right to take other identities) lets the members of its
// group in and acts for each peer as the kernel names it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Host/HostFrontEnd.h"
#include "Platform/Kernel/IoManager.h"

namespace Nt::Host {

struct SDriverHostOptions {
    std::string root;       // the state root; empty: QVT_ROOT's
    std::string group;      // a system host's socket group; empty: the host's own
    double clockSpeedup = 1.0;
    PDRIVER_INITIALIZE entry = nullptr;
    // Run in the host's own process (after it went to the background)
    // before the driver loads.
    std::function<void()> prepare;
    // Runs the system's storage stack around the driver: the real optical
    // drives, the simulated ones the state root's simcd/ describes, and the
    // class devices with drive letters over the driver's ports, polled for
    // media changes.
    bool storageStack = false;
    // With the storage stack: also serves the peer endpoint, through which
    // Linux SCSI tools reach the lettered units by way of the sg shim.
    bool peerEndpoint = false;
    // With the storage stack: runs the drive view program (qvtview, beside
    // the host program) for each lettered unit with a medium, which mounts
    // the unit's folder and volume file under the root's drives/.
    bool driveViews = false;
    std::u16string service = u"qvtarken";
    // Where the peers' requests go instead of the I/O manager's devices
    // (not owned; it outlives the host).
    CHostFrontEnd* frontEnd = nullptr;
    // A driver that opens files as itself for any caller: the host serves
    // its own uid alone, whatever its rights.
    bool perUserOnly = false;
};

class CDriverHost {
public:
    explicit CDriverHost(SDriverHostOptions options);
    ~CDriverHost();
    CDriverHost(const CDriverHost&) = delete;
    CDriverHost& operator=(const CDriverHost&) = delete;

    // Takes the root, loads the driver and opens the socket. An empty answer
    // is success; otherwise why the host cannot start (nothing is left).
    std::string Start();
    // Serves until Stop is asked (from any thread or a signal handler).
    void Serve();
    void RequestStop();
    // Takes everything down; also done by the destructor.
    void Stop();

    bool IsSystemHost() const { return mSystemHost; }

private:
    class CImp;
    CImp* mImp;
    bool mSystemHost = false;
};

// The command line of the host program: "start [--root DIR] [--group NAME]
// [--foreground]" and "stop [--root DIR]"; `options` carries the driver and
// what the program set before. Without --foreground, start answers once the
// host serves (0) or failed (1) and the host runs on in the background.
[[nodiscard]] int DriverHostMain(int argc, char** argv, SDriverHostOptions options);

// Replaces this process with the host program `name` from this program's
// folder, `arguments` (the first replaced by that program's path) as its
// command line. Returns only on failure, with the errno; `program` then
// names what could not be run (empty when this program's path is unknown).
[[nodiscard]] int RunSiblingHost(const char* name, std::vector<char*> arguments, std::string& program);

} // namespace Nt::Host
