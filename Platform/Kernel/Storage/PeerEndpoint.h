// The peer endpoint: a test facility through which Linux SCSI tools (sg3-utils,
// sdparm) reach the lettered units, by way of the sg shim. It listens on a
// Unix socket (0600, in a 0700 folder of the state root's run/) and serves
// only the host's own user; each SG_IO the shim forwards becomes a SCSI
// pass-through on the unit's letter, the road the system itself takes. Its
// data travels in the frames, or lies in memory the peer shared on its
// connection (PeerFrame.h), mapped until the connection ends. The test
// harness starts it; a host starts it only when an option asks.
#pragma once

#include <string>

#include "Platform/Kernel/NtStatus.h"

namespace Nt::Host {

// "<state root>/run/sgpeer/socket".
std::string PeerSocketPath();

NTSTATUS StartPeerEndpoint();
// Closes the socket and every connection, and waits for their threads.
void StopPeerEndpoint();

} // namespace Nt::Host
