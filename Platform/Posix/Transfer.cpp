/*
 * Each public function wraps one system call in a lambda that moves the rest of the buffer, from
 * `done` on. MoveAll repeats that call until every byte has moved or a call fails or moves
 * nothing; it retries EINTR and advances past short counts. A length of 0 makes no call and
 * answers 0.
 */
#include "Platform/Posix/Transfer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Qvt::Posix {
namespace {

// Calls `step(done)` until `length` bytes have moved.
template <typename Step>
int MoveAll(size_t length, size_t* moved, Step step)
{
    size_t done = 0;
    int result = 0;
    // Each pass asks only for the bytes still left, so a short call of 3000 bytes out of 5000 is
    // followed by one for the last 2000.
    while (done < length) {
        const ssize_t now = step(done);
        if (now < 0 && errno == EINTR)
            continue;
        // A call that moves nothing ends the loop as kNothingMoved rather than spinning on it, and
        // a failure ends it with its errno.
        if (now <= 0) {
            result = now < 0 ? errno : kNothingMoved;
            break;
        }
        done += static_cast<size_t>(now);
    }
    // `moved` is set on every exit, success included: 1 for a peer that sent one byte of two and
    // then closed.
    if (moved != nullptr)
        *moved = done;
    return result;
}

} // namespace

int ReadAll(int fd, void* data, size_t length, size_t* moved)
{
    auto* bytes = static_cast<char*>(data);
    return MoveAll(length, moved, [&](size_t done) { return ::read(fd, bytes + done, length - done); });
}

int WriteAll(int fd, const void* data, size_t length, size_t* moved)
{
    const auto* bytes = static_cast<const char*>(data);
    return MoveAll(length, moved, [&](size_t done) { return ::write(fd, bytes + done, length - done); });
}

int ReadAllAt(int fd, void* data, size_t length, off_t offset, size_t* moved)
{
    auto* bytes = static_cast<char*>(data);
    return MoveAll(length, moved, [&](size_t done) {
        // The offset advances with `done`, so a short pread or pwrite resumes where it stopped
        // without touching the file position.
        return ::pread(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
    });
}

int WriteAllAt(int fd, const void* data, size_t length, off_t offset, size_t* moved)
{
    const auto* bytes = static_cast<const char*>(data);
    return MoveAll(length, moved, [&](size_t done) {
        return ::pwrite(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
    });
}

int SendAll(int socket, const void* data, size_t length, size_t* moved)
{
    const auto* bytes = static_cast<const char*>(data);
    // With MSG_NOSIGNAL, a send to a closed peer fails with EPIPE instead of raising SIGPIPE.
    return MoveAll(length, moved, [&](size_t done) { return ::send(socket, bytes + done, length - done, MSG_NOSIGNAL); });
}

int ReceiveAll(int socket, void* data, size_t length, size_t* moved)
{
    auto* bytes = static_cast<char*>(data);
    return MoveAll(length, moved, [&](size_t done) { return ::recv(socket, bytes + done, length - done, 0); });
}

ssize_t ReadSome(int fd, void* data, size_t length)
{
    for (;;) {
        const ssize_t got = ::read(fd, data, length);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace Qvt::Posix
