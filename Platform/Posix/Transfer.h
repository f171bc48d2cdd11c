// Moving a whole buffer through a descriptor: the loops that retry an
// interrupted call and go on after a short one until every byte has moved.
// Each answers 0 when all bytes moved, the errno of a failed call, or
// kNothingMoved when a call moved nothing (the end of a file, a peer that
// closed, a write the file took none of). `moved`, where given, receives the
// bytes that moved before the end.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace Qvt::Posix {

inline constexpr int kNothingMoved = -1;

int ReadAll(int fd, void* data, size_t length, size_t* moved = nullptr);
int WriteAll(int fd, const void* data, size_t length, size_t* moved = nullptr);
// At `offset` of the file, leaving its position alone.
int ReadAllAt(int fd, void* data, size_t length, off_t offset, size_t* moved = nullptr);
int WriteAllAt(int fd, const void* data, size_t length, off_t offset, size_t* moved = nullptr);
// On a socket; a peer that went away is an error, never a signal.
int SendAll(int socket, const void* data, size_t length, size_t* moved = nullptr);
int ReceiveAll(int socket, void* data, size_t length, size_t* moved = nullptr);

// One read of at most `length` bytes, retried while interrupted: the bytes
// read (0 at the end), or -1 with errno set.
ssize_t ReadSome(int fd, void* data, size_t length);

} // namespace Qvt::Posix
