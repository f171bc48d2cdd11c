/*
 * Tests the transfer loops over a Unix socket pair and a temporary file. A buffer larger than one
 * call takes still moves whole, and a closed peer gives kNothingMoved to a reader and EPIPE rather
 * than a signal to a writer. The positional calls leave the file position where it was.
 */
#include "Platform/Posix/Transfer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "Platform/Posix/UniqueFd.h"

namespace Qvt::Posix {
namespace {

struct SSocketPair {
    CUniqueFd a;
    CUniqueFd b;
};

SSocketPair MakeSocketPair()
{
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {CUniqueFd(fds[0]), CUniqueFd(fds[1])};
}

std::vector<unsigned char> Pattern(size_t length)
{
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(i * 31 + 7);
    return bytes;
}

// More than a socket buffer holds, so the sender's calls come back short
// and the loop must go on where each one stopped.
TEST(PosixTransferTest, SendAllAndReceiveAllMoveMoreThanOneCallTakes)
{
    SSocketPair pair = MakeSocketPair();
    const std::vector<unsigned char> sent = Pattern(4u << 20);
    std::vector<unsigned char> received(sent.size());
    // The reader runs on its own thread, so the sender can go on once its socket buffer fills and
    // its calls come back short.
    std::thread reader([&] { EXPECT_EQ(ReceiveAll(pair.b.Get(), received.data(), received.size()), 0); });
    EXPECT_EQ(SendAll(pair.a.Get(), sent.data(), sent.size()), 0);
    reader.join();
    EXPECT_EQ(received, sent);
}

TEST(PosixTransferTest, APeerThatWentAwayIsNothingMovedOrAnErrorNeverASignal)
{
    SSocketPair pair = MakeSocketPair();
    const unsigned char byte = 1;
    ASSERT_EQ(SendAll(pair.a.Get(), &byte, 1), 0);
    // After a's end closes, b's read meets the end after the one byte, and b's write finds no
    // reader.
    pair.a.Reset();
    unsigned char two[2];
    size_t moved = 0;
    EXPECT_EQ(ReceiveAll(pair.b.Get(), two, 2, &moved), kNothingMoved); // one byte came, then the end
    EXPECT_EQ(moved, 1u);
    EXPECT_EQ(SendAll(pair.b.Get(), &byte, 1), EPIPE);
}

TEST(PosixTransferTest, PositionalTransfersLeaveTheFilePositionAlone)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = ::fileno(file);
    const std::vector<unsigned char> bytes = Pattern(10000);
    ASSERT_EQ(WriteAll(fd, bytes.data(), 100), 0);
    // Writing 10000 bytes at offset 5000 grows the file to 15000 bytes, while the position stays
    // at 100.
    ASSERT_EQ(WriteAllAt(fd, bytes.data(), bytes.size(), 5000), 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 100);

    std::vector<unsigned char> back(bytes.size());
    EXPECT_EQ(ReadAllAt(fd, back.data(), back.size(), 5000), 0);
    EXPECT_EQ(back, bytes);
    // Byte 14999 is the last one, so the first pread gets 1 byte and the next gets 0, which
    // answers kNothingMoved.
    EXPECT_EQ(ReadAllAt(fd, back.data(), 2, 14999), kNothingMoved); // past the end
    // ReadAll starts at the untouched position 100 and leaves it at 110.
    EXPECT_EQ(ReadAll(fd, back.data(), 10), 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 110);
    EXPECT_EQ(WriteAll(-1, bytes.data(), 1), EBADF);
    std::fclose(file);
}

} // namespace
} // namespace Qvt::Posix
