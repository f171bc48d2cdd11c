/*
 * Creates sealed memfd buffers to share with a peer, checks a peer's buffer before mapping it, and
 * moves descriptors over a Unix socket as SCM_RIGHTS beside message bytes. Both sides rely on the
 * size being sealed, so a mapping's pages cannot be cut away. The send and receive pair carry
 * descriptors with the first chunk through sendmsg and recvmsg and leave the remaining bytes to
 * SendAll and ReceiveAll, where kNothingMoved marks a peer that stopped before a frame began.
 */
#include "Platform/Posix/SharedMemoryFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Posix/Transfer.h"

namespace Qvt::Posix {
namespace {

// The most descriptors one message carries here.
constexpr size_t kMaximumFds = 16;

} // namespace

uint32_t ShareSizeFor(uint64_t bytes)
{
    // Rounds up to a whole granule: with a granule of G, 1 byte gives G and G+1 gives 2G; a result
    // above kMaximumShareBytes gives 0, as does 0.
    const uint64_t size = (bytes + kShareGranule - 1) / kShareGranule * kShareGranule;
    return size > kMaximumShareBytes ? 0 : static_cast<uint32_t>(size);
}

SShareFile MakeShareFile(uint32_t size)
{
    // Sealing is only possible with MFD_ALLOW_SEALING; the name is just a label.
    const int fd = ::memfd_create("qvt-driver-buffers", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return {};
    void* base = MAP_FAILED;
    // The size is set before the seals fix it; F_SEAL_SEAL stops either side adding further seals.
    // Mapping happens only when both steps succeed; otherwise the descriptor is closed and an
    // empty result returned.
    if (::ftruncate(fd, size) == 0 && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        ::close(fd);
        return {};
    }
    return {fd, static_cast<uint8_t*>(base)};
}

uint8_t* MapPeerShare(int fd, uint32_t size, uid_t owner)
{
    struct stat status{};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    // Mapped only when it is a regular file of the expected owner, exactly `size` bytes, and
    // sealed against shrinking, so no page of the mapping can be truncated away under this
    // process.
    if (size == 0 || size > kMaximumShareBytes || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != owner || status.st_size != static_cast<off_t>(size) || seals < 0 ||
        (seals & F_SEAL_SHRINK) == 0)
        return nullptr;
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return base == MAP_FAILED ? nullptr : static_cast<uint8_t*>(base);
}

int SendAllWithFds(int socket, const void* data, size_t length, const int* fds, size_t fdCount)
{
    // The control buffer holds at most kMaximumFds, and descriptors need at least one data byte to
    // travel with.
    if (fdCount > kMaximumFds || (fdCount != 0 && length == 0))
        return EINVAL;
    if (fdCount == 0)
        return SendAll(socket, data, length);
    iovec vector{const_cast<void*>(data), length};
    // Sized for the most; msg_controllen covers just the count sent, so 2 descriptors use
    // CMSG_SPACE(8) with 4-byte ints.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaximumFds)] = {};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
    std::memcpy(CMSG_DATA(header), fds, sizeof(int) * fdCount);
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return errno;
    if (sent == 0)
        return kNothingMoved;
    // The descriptors went with the first sendmsg; what that call left unsent follows without
    // control data.
    return SendAll(socket, static_cast<const char*>(data) + sent, length - static_cast<size_t>(sent));
}

int ReceiveAllWithFds(int socket, void* data, size_t length, int* fds, size_t room, size_t& fdCount)
{
    fdCount = 0;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaximumFds)] = {};
    iovec vector{data, length};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec; the full buffer leaves room for
    // kMaximumFds.
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    // A peer that went away between frames, with an answer of ours still
    // unread, resets the connection: nothing of a frame was lost.
    if (got < 0)
        return errno == ECONNRESET ? kNothingMoved : errno;
    // An orderly close before any byte is kNothingMoved, unless nothing was asked for.
    if (got == 0)
        return length == 0 ? 0 : kNothingMoved;
    // MSG_CTRUNC means the kernel dropped descriptors that did not fit the control buffer.
    bool overflow = (message.msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // Two descriptors give cmsg_len CMSG_LEN(8), and (CMSG_LEN(8) - CMSG_LEN(0)) / 4 is 2.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            // A descriptor beyond `room` is closed at once, so none stays open unseen.
            if (fdCount < room) {
                fds[fdCount++] = fd;
            } else {
                ::close(fd);
                overflow = true;
            }
        }
    }
    // All or nothing: on any overflow every received descriptor is closed and EMSGSIZE returned.
    if (overflow) {
        for (size_t i = 0; i < fdCount; ++i)
            ::close(fds[i]);
        fdCount = 0;
        return EMSGSIZE;
    }
    // The remaining bytes arrive without control data; kNothingMoved here means the peer closed
    // partway through the frame, so it becomes ECONNRESET.
    int rest = ReceiveAll(socket, static_cast<char*>(data) + got, length - static_cast<size_t>(got));
    if (rest == kNothingMoved)
        rest = ECONNRESET; // the peer closed within the bytes
    // The caller owns the descriptors only when the result is 0; on any failure they are closed
    // and the count reset.
    if (rest != 0) {
        for (size_t i = 0; i < fdCount; ++i)
            ::close(fds[i]);
        fdCount = 0;
    }
    return rest;
}

} // namespace Qvt::Posix
