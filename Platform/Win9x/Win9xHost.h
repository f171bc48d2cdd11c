// The host's and the tests' side of the Windows 9x stand-in: the system's
// settings (VMM version, a thread's flags), what the driver asked of it (the
// VMM calls and the file calls that reached the file system's bottom, in
// order), failures to plant in those calls, and what the driver left. Driver
// code never includes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Win9x/Ifs.h"
#include "Platform/Win9x/Ios.h"
#include "Platform/Win9x/Vmm.h"

namespace W9x::Host {

// The version Get_VMM_Version answers (0x040A until set).
void SetVmmVersion(uint16_t version);

// TCB_Flags of the calling thread.
void SetCurrentThreadFlags(uint32_t flags);

// A VMM call: the service's name and its arguments, as numbers.
struct SVmmCall {
    std::string service;
    uint64_t a = 0;
    uint64_t b = 0;
    uint64_t c = 0;

    bool operator==(const SVmmCall&) const = default;
};
// The thread creations, priority changes, page locks and unlocks and
// registry calls, in order.
std::vector<SVmmCall> VmmCalls();
void ClearVmmCalls();
// The next call of the service (by its name in SVmmCall) fails.
void FailNextVmmCall(const std::string& service);

// A call that reached the file system's bottom.
enum class EFileInterface : uint8_t { Ring0, Dos };
struct SFileCall {
    EFileInterface via = EFileInterface::Ring0;
    uint32_t function = 0;  // the ring-0 function (R0_READFILE, ...) or the DOS AX (0x716C, 0x3F00, ...)
    uint32_t handle = 0;
    uint64_t position = 0;  // a transfer's
    uint32_t count = 0;     // a transfer's bytes asked for
    const void* data = nullptr; // a transfer's buffer
    uint32_t mode = 0;      // an open's access | sharing | flags
    uint32_t action = 0;    // an open's action
    uint32_t ringFlags = 0; // an open's ring-0 flags (DH)
    uint32_t options = 0;   // the request's option word
    std::string path;       // an open's, as given
    uint32_t error = 0;     // what it answered
    uint32_t moved = 0;     // a transfer's bytes moved
};
std::vector<SFileCall> FileCalls();
void ClearFileCalls();

// The nth call (1: the next) of `function` (as in SFileCall) from now fails
// with `error`; with nth 0 every such call does, until cleared.
void FailFileCall(uint32_t function, uint32_t nth, uint32_t error);
// The nth read or write of `function` from now moves only `moved` bytes.
void ShortenFileCall(uint32_t function, uint32_t nth, uint32_t moved);
void ClearFileFaults();

// A file-system call as another program makes it: `request` goes down the
// hook chain with `function` to a bottom that only notes what it received
// (into `received`) and answers 0; `request` is left as the hooks left it.
// False when the call did not reach the bottom. Needs the ring-0 lock.
bool SendFileSystemCall(int function, int drive, IOREQ& request, IOREQ& received);

// The registry as a test prepares and checks it: a text value of the key at
// `path` under a VMM root (the key made when missing), and whether a key is
// there.
bool SetRegistryText(VMMHKEY root, const std::string& path, const std::string& name, const std::string& text);
bool RegistryKeyExists(VMMHKEY root, const std::string& path);

// The registration packets IOS_Register received, in order.
std::vector<DRIVER_REGISTRATION_PACKET*> RegisteredPackets();

// What of the system's the driver still holds: ring-0 threads still running
// (those that ended are waited for first), semaphores, page locks, open
// files and file-system hooks; empty when nothing.
std::string Leftovers();

// Everything back to its start: settings, logs, faults, registrations; the
// objects the driver left are let go.
void Reset();

} // namespace W9x::Host
