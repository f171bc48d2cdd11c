// Memory a peer shares with the driver host (SHARE): the client library's
// long buffers travel through it and come back whole; the host maps a
// peer's memory file only when it is the peer's own, sealed against
// shrinking and of the size the frame gives, and a request names only
// ranges inside a share of its own connection. Every refusal answers the
// present error (STATUS_INVALID_PARAMETER), and the connection and the host
// go on serving. The host is the test host of HostTest.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/Driver/QvtDriverControl.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt::test {
namespace {

using namespace Win32::Wire;
using Nt::test::CHostProcess;

constexpr uint32_t kInvalidParameter = 0xC000000D;
constexpr uint32_t kNoAnswer = 0xFFFFFFFF;
constexpr uint32_t kShareSize = 1u << 20;
constexpr QvtUnitAddress kCd = MakeUnitAddress(0, 1, 0);

// A memory file of `size` bytes with `seals`; -1 when it cannot be made.
int MemoryFile(uint32_t size, int seals)
{
    const int fd = ::memfd_create("test-share", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0 && (::ftruncate(fd, size) != 0 || (seals != 0 && ::fcntl(fd, F_ADD_SEALS, seals) != 0))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the process maps a memory file the client library shares.
bool MapsClientShare(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), {});
    return text.find("memfd:qvt-driver-buffers") != std::string::npos;
}

class HostShareTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mHost.Start(QVT_TEST_HOST));
        ASSERT_EQ(AskVersion(), CErrorState());
        mPort = FindDriverDevicePath();
    }
    void TearDown() override
    {
        for (int s : mSockets)
            ::close(s);
        mHost.Signal(SIGUSR1);
    }

    // The well-behaved client: the driver interface object's version command.
    static CErrorState AskVersion()
    {
        return Nt::test::WithDriver([](IQvtDriverAPI& api) {
            uint32_t version = 0;
            return api.GetVersion(&version);
        });
    }

    // A connection of the test's own with the port open on it.
    int Connect(uint32_t& handle)
    {
        const int s = Nt::test::ConnectToHost();
        if (s >= 0)
            mSockets.push_back(s);
        handle = s >= 0 ? Nt::test::OpenPort(s, mPort) : 0;
        return s;
    }

    // The status the host answers a SHARE of `fd` (closed here).
    static uint32_t Share(int socket, uint32_t id, uint32_t size, int fd)
    {
        const bool sent = SendFrame(socket, EncodeShare(7, SShare{id, size}), &fd, 1);
        ::close(fd);
        SReceivedFrame frame;
        SReply reply;
        return sent && Nt::test::ReplyWithin(socket, 5000, frame, reply) ? reply.status : kNoAnswer;
    }

    // The status the host answers a version command that registers one
    // shared buffer as given.
    static uint32_t VersionNaming(int socket, uint32_t handle, const SRegistration& buffer)
    {
        const std::vector<uint8_t> version =
            Nt::test::CommandRequest(eQvtDriverCmd_GetVersion, QvtGetVersionBlock::kSize);
        SIoctl ioctl = Nt::test::MiniportControl(handle, version, static_cast<uint32_t>(version.size()));
        ioctl.buffers.push_back(buffer);
        SReceivedFrame frame;
        SReply reply;
        return SendFrame(socket, EncodeIoctl(8, ioctl)) && Nt::test::ReplyWithin(socket, 5000, frame, reply)
                   ? reply.status
                   : kNoAnswer;
    }

    CHostProcess mHost;
    std::string mPort;
    std::vector<int> mSockets;
};

SRegistration SharedBuffer(uint32_t share, uint32_t offset, uint32_t length)
{
    SRegistration buffer;
    buffer.token = 1u << 16;
    buffer.access = EAccess::SharedInOut;
    buffer.share = share;
    buffer.offset = offset;
    buffer.length = length;
    return buffer;
}

TEST_F(HostShareTest, LongBuffersTravelThroughMemoryTheHostMapsAndComeBackWhole)
{
    // 64 sectors of 2048 bytes; the doubles' CD reads write nothing, so the
    // buffer comes back as it went, short ones as well as long ones.
    for (const uint32_t count : {2u, 64u}) {
        std::vector<uint8_t> sectors(count * 2048);
        for (size_t i = 0; i < sectors.size(); ++i)
            sectors[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
        const std::vector<uint8_t> sent = sectors;
        bool mapped = false;
        EXPECT_EQ(Nt::test::WithDriver([&](IQvtDriverAPI& api) {
                      const CErrorState error = api.ReadCdSectors(kCd, 1, sectors.data(), 16, count, 2048);
                      mapped = MapsClientShare(mHost.Pid());
                      return error;
                  }),
                  CErrorState());
        EXPECT_EQ(sectors, sent) << count << " sectors";
        EXPECT_EQ(mapped, count == 64) << count << " sectors";
    }
}

TEST_F(HostShareTest, APeersMemoryFileIsMappedOnlyWhenItIsItsOwnSealedAndWhole)
{
    uint32_t handle = 0;
    const int s = Connect(handle);
    ASSERT_NE(handle, 0u);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ::close(pipe[1]);
    struct SCase {
        const char* what;
        int fd;
        uint32_t size;
    };
    std::vector<SCase> cases = {
        {"a pipe", pipe[0], kShareSize},
        {"an unsealed memory file", MemoryFile(kShareSize, 0), kShareSize},
        {"a memory file sealed against writing", MemoryFile(kShareSize, F_SEAL_SHRINK | F_SEAL_WRITE), kShareSize},
        {"a size other than the file's", MemoryFile(kShareSize, F_SEAL_SHRINK), 2 * kShareSize},
    };
    if (::geteuid() == 0) {
        const int foreign = MemoryFile(kShareSize, F_SEAL_SHRINK);
        ASSERT_EQ(::fchown(foreign, 4242, 4242), 0);
        cases.push_back({"another user's memory file", foreign, kShareSize});
    }
    uint32_t id = 100;
    for (const SCase& refused : cases) {
        ASSERT_GE(refused.fd, 0) << refused.what;
        EXPECT_EQ(Share(s, ++id, refused.size, refused.fd), kInvalidParameter) << refused.what;
    }

    // Its own, sealed, whole: taken, once per number and up to the bound.
    EXPECT_EQ(Share(s, 1, kShareSize, MemoryFile(kShareSize, F_SEAL_SHRINK)), 0u);
    EXPECT_EQ(Share(s, 1, kShareSize, MemoryFile(kShareSize, F_SEAL_SHRINK)), kInvalidParameter) << "number 1 again";
    for (uint32_t more = 2; more <= kMaximumShares; ++more)
        EXPECT_EQ(Share(s, more, 4096, MemoryFile(4096, F_SEAL_SHRINK | F_SEAL_GROW)), 0u) << more;
    EXPECT_EQ(Share(s, kMaximumShares + 1, 4096, MemoryFile(4096, F_SEAL_SHRINK)), kInvalidParameter)
        << "one beyond the bound";

    // The connection and the host serve on.
    EXPECT_EQ(VersionNaming(s, handle, SharedBuffer(1, 0, 4096)), 0u);
    EXPECT_EQ(AskVersion(), CErrorState());
}

TEST_F(HostShareTest, ARequestNamesOnlyRangesInsideItsOwnConnectionsShares)
{
    uint32_t handle = 0;
    const int s = Connect(handle);
    uint32_t otherHandle = 0;
    const int other = Connect(otherHandle);
    ASSERT_NE(handle, 0u);
    ASSERT_NE(otherHandle, 0u);
    ASSERT_EQ(Share(s, 1, kShareSize, MemoryFile(kShareSize, F_SEAL_SHRINK)), 0u);

    EXPECT_EQ(VersionNaming(other, otherHandle, SharedBuffer(1, 0, 4096)), kInvalidParameter)
        << "another connection's share";
    const struct {
        const char* what;
        SRegistration buffer;
    } refused[] = {
        {"a share never given", SharedBuffer(2, 0, 4096)},
        {"a range over the end", SharedBuffer(1, kShareSize - 16, 64)},
        {"a range past the end", SharedBuffer(1, kShareSize + 1, 1)},
        {"a range whose end wraps", SharedBuffer(1, 0xFFFFFFF0, 0x20)},
    };
    for (const auto& request : refused)
        EXPECT_EQ(VersionNaming(s, handle, request.buffer), kInvalidParameter) << request.what;
    EXPECT_EQ(VersionNaming(s, handle, SharedBuffer(1, kShareSize - 64, 64)), 0u) << "the share's last bytes";

    // Frames that cannot be read close their own connection only.
    // The host may close as soon as the header shows the descriptor
    // missing, before the rest of the frame is sent.
    SendFrame(other, EncodeShare(9, SShare{3, kShareSize}));
    EXPECT_TRUE(Nt::test::HostClosed(other)) << "a SHARE without its descriptor";
    SIoctl empty = Nt::test::MiniportControl(handle, {1, 2, 3}, 0);
    empty.buffers.push_back(SharedBuffer(1, 0, 0));
    EXPECT_TRUE(SendFrame(s, EncodeIoctl(10, empty))) << "a shared buffer of no bytes";
    EXPECT_TRUE(Nt::test::HostClosed(s));
    EXPECT_EQ(AskVersion(), CErrorState());
}

} // namespace
} // namespace Qvt::test
