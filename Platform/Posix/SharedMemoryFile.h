// Memory a process shares with the driver host for its requests' buffers:
// a sealed memory file (it can neither shrink nor grow) that the process
// makes and maps, and whose descriptor it hands to the host over their Unix
// socket (SCM_RIGHTS); the host maps the same file after checking it. A
// request then names a range of the file instead of carrying its bytes, and
// the host reads and writes them in place. The core library's driver
// devices and the sg shim make them; the host's connections and its peer
// endpoint map them. Like the transfer loops, this includes nothing of the
// system's own, so that the preloaded shim carries it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace Qvt::Posix {

// A share's size is a whole number of these.
inline constexpr uint32_t kShareGranule = 1u << 20;
// The largest share either side makes or maps.
inline constexpr uint32_t kMaximumShareBytes = 256u << 20;

// `bytes` rounded up to the granule.
uint32_t ShareSizeFor(uint64_t bytes);

// A sealed memory file of `size` bytes, mapped read-write: its descriptor
// (close-on-exec) and base, or -1 and null.
struct SShareFile {
    int fd = -1;
    uint8_t* base = nullptr;
};
SShareFile MakeShareFile(uint32_t size);

// The host's side: `fd` mapped read-write when it is a regular file of
// exactly `size` bytes owned by `owner` and sealed against shrinking (so
// that the peer cannot pull pages from under a request); null otherwise.
// The descriptor stays the caller's.
uint8_t* MapPeerShare(int fd, uint32_t size, uid_t owner);

// Whether `length` bytes at `offset` lie inside a share of `size` bytes.
inline bool LiesInShare(uint32_t size, uint32_t offset, uint32_t length)
{
    return offset <= size && length <= size - offset;
}

// On a Unix stream socket: all of `data` with `fdCount` descriptors riding
// on its first bytes; 0, or as SendAll answers.
int SendAllWithFds(int socket, const void* data, size_t length, const int* fds, size_t fdCount);
// All of `data`, taking the descriptors that ride on it (at most `room`,
// close-on-exec) into `fds` and their count into `fdCount`: 0, kNothingMoved
// for a peer that closed (or reset the connection) before the first byte,
// or the errno of a failed call (ECONNRESET for a peer that closed within
// them, EMSGSIZE when more descriptors came than `room`). On failure no
// descriptor is left open.
int ReceiveAllWithFds(int socket, void* data, size_t length, int* fds, size_t room, size_t& fdCount);

} // namespace Qvt::Posix
