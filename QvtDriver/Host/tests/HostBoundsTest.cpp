// The driver host against peers that ask for more than their share: frames
// that announce more than they bring, requests that name huge outputs, more
// connections than a user may hold, more requests than a connection may
// have in flight, and a host out of descriptors. Each case holds the host's
// memory, threads or processor time within a bound read from /proc, and a
// well-behaved client is served throughout. The host is the test host of
// HostTest.cpp, with the driver's doubles.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/HostSocket.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/Driver/QvtDriverControl.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt::test {
namespace {

using namespace Win32::Wire;
using Nt::test::CHostProcess;
using Nt::test::ConnectToHost;
using Nt::test::HostClosed;
using Nt::test::ProcessStatus;
using Nt::test::CommandRequest;
using Nt::test::MiniportControl;
using Nt::test::ReceiveWithin;
using Nt::test::ReplyWithin;

constexpr uint64_t kMiB = 1024;      // in the kB of /proc
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif
constexpr uint32_t kHostGroup = 0; // the test host's socket group: root's

std::string Said(const CErrorState& pair)
{
    return std::to_string(pair.ErrorCode()) + " " + std::to_string(pair.SystemError());
}

// The well-behaved client: the driver interface object's version command.
CErrorState AskVersion()
{
    return Nt::test::WithDriver([](IQvtDriverAPI& api) {
        uint32_t version = 0;
        return api.GetVersion(&version);
    });
}

// Processor time the process has used, in seconds.
double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The fields after the command's closing parenthesis; utime and stime
    // are the 12th and 13th of them.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class HostBoundsTest : public testing::Test {
protected:
    void StartHost(const std::string& limits = {}, const std::vector<std::string>& options = {},
                   const std::vector<std::string>& launcher = {})
    {
        if (!limits.empty()) {
            std::filesystem::create_directories(Root() / "config");
            std::ofstream(Root() / "config" / "driver-host") << limits;
        }
        ASSERT_TRUE(mHost.Start(QVT_TEST_HOST, options, launcher));
        ASSERT_EQ(AskVersion(), CErrorState());
        mPort = FindDriverDevicePath();
    }
    void TearDown() override
    {
        for (int s : mSockets)
            ::close(s);
        mHost.Signal(SIGUSR1);
    }

    static std::filesystem::path Root() { return Win32::StateRoot(); }
    uint64_t Status(const std::string& field) const { return ProcessStatus(mHost.Pid(), field); }
    int Connect()
    {
        const int s = ConnectToHost();
        if (s >= 0)
            mSockets.push_back(s);
        return s;
    }

    uint32_t OpenPort(int socket) const { return Nt::test::OpenPort(socket, mPort); }

    CHostProcess mHost;
    std::string mPort;
    std::vector<int> mSockets;
};

TEST_F(HostBoundsTest, AFramesAnnouncedLengthTakesNoMemoryBeforeItsBytesCome)
{
    StartHost();
    const uint64_t before = Status("VmHWM");
    std::vector<uint8_t> start = EncodeClose(1, 4);
    StoreLE32(start.data() + SFrameHeader::kLengthOffset, kMaximumPayload);
    start.resize(SFrameHeader::kSize + 1);
    for (int i = 0; i < 16; ++i) {
        const int s = Connect();
        ASSERT_GE(s, 0);
        ASSERT_EQ(::send(s, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(AskVersion(), CErrorState());
    EXPECT_LT(Status("VmHWM") - before, 32 * kMiB) << "16 frames that announce 64 MiB each";
}

TEST_F(HostBoundsTest, ARequestsOutputIsBoundedByWhatItsCommandCanAnswer)
{
    StartHost();
    const uint64_t before = Status("VmHWM");
    const std::vector<uint8_t> version = CommandRequest(eQvtDriverCmd_GetVersion, QvtGetVersionBlock::kSize);
    const uint32_t huge = kMaximumRequestBytes - static_cast<uint32_t>(version.size());
    std::vector<int> sockets;
    for (int c = 0; c < 8; ++c) {
        const int s = Connect();
        ASSERT_GE(s, 0);
        const uint32_t handle = OpenPort(s);
        ASSERT_NE(handle, 0u);
        for (uint32_t r = 0; r < 4; ++r)
            ASSERT_TRUE(SendFrame(s, EncodeIoctl(10 + r, MiniportControl(handle, version, huge))));
        sockets.push_back(s);
    }
    // Each comes back with the request's own bytes: the answer of the
    // command (or the busy answer of one that met another).
    for (int s : sockets) {
        for (int r = 0; r < 4; ++r) {
            SReceivedFrame frame;
            SReply reply;
            ASSERT_TRUE(ReplyWithin(s, 10000, frame, reply));
            EXPECT_EQ(reply.status, 0u);
            EXPECT_EQ(reply.output.size(), version.size());
        }
    }
    EXPECT_LT(Status("VmHWM") - before, 48 * kMiB) << "32 requests that name 64 MiB of output each";
    EXPECT_EQ(AskVersion(), CErrorState());
}

TEST_F(HostBoundsTest, ConnectionsBeyondAUsersShareOrTheHostsAreClosedAtOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to be a second user";
    Nt::test::CLocalUsers users(1);
    if (!users.Made())
        GTEST_SKIP() << users.Why();
    StartHost("connections-per-user 4\nconnections 6\n");
    // The other user's children reach the socket through the root.
    std::filesystem::permissions(Root(), std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const uint64_t threads = Status("Threads");

    // Root's own four are served, the fifth is closed unanswered.
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(OpenPort(Connect()), 0u) << "connection " << i;
    const int fifth = Connect();
    ASSERT_GE(fifth, 0);
    EXPECT_TRUE(HostClosed(fifth));
    EXPECT_LE(Status("Threads"), threads + 4) << "one reader each, nothing for the refused one";

    // Another user has a share of its own, up to what the host takes in all.
    const std::string served = Nt::test::RunAsUser(users.Uid(0), kHostGroup, [this] {
        std::string said;
        std::vector<int> sockets;
        for (int i = 0; i < 3; ++i) {
            sockets.push_back(ConnectToHost());
            said += sockets.back() < 0 ? "unreached " : OpenPort(sockets.back()) != 0 ? "served " : "closed ";
        }
        for (int s : sockets)
            ::close(s);
        return said;
    });
    EXPECT_EQ(served, "served served closed ");

    // A connection that ends leaves room for the next.
    ::close(mSockets.front());
    mSockets.erase(mSockets.begin());
    bool again = false;
    for (int i = 0; i < 50 && !again; ++i) {
        again = OpenPort(Connect()) != 0;
        if (!again)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(again);
}

TEST_F(HostBoundsTest, AConnectionsNextFrameWaitsForARequestInFlightToEnd)
{
    StartHost("requests-per-connection 1\n", {"--hold-worker"});
    const int s = Connect();
    const uint32_t handle = OpenPort(s);
    ASSERT_NE(handle, 0u);
    // The queued command is held by the driver; the next one is not even
    // read until it ends.
    const std::vector<uint8_t> deletion = CommandRequest(eQvtDriverCmd_DeleteSurplusUnits, DriverCommandHeader::kSize);
    ASSERT_TRUE(SendFrame(s, EncodeIoctl(1, MiniportControl(handle, deletion, SrbIoControl::kSize +
                                                                                  DriverCommandHeader::kSize))));
    const std::vector<uint8_t> version = CommandRequest(eQvtDriverCmd_GetVersion, QvtGetVersionBlock::kSize);
    const auto versionLength = static_cast<uint32_t>(version.size());
    ASSERT_TRUE(SendFrame(s, EncodeIoctl(2, MiniportControl(handle, version, versionLength))));
    SReceivedFrame frame;
    ASSERT_TRUE(ReceiveWithin(s, 5000, frame));
    EXPECT_EQ(frame.header.type, eFrame_Pending);
    EXPECT_FALSE(ReceiveWithin(s, 500, frame)) << "the second request ran beside the first";

    mHost.Signal(SIGUSR1);
    std::vector<uint32_t> order;
    for (int i = 0; i < 2; ++i) {
        SReply reply;
        ASSERT_TRUE(ReplyWithin(s, 5000, frame, reply));
        order.push_back(frame.header.requestId);
        // Not refused as busy: it ran after the first had ended.
        EXPECT_EQ(LoadLE32(reply.output.data() + SrbIoControl::kSize + DriverCommandHeader::kResultCodeOffset), 0u);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2}));
}

// A peer that sends large requests the driver keeps and reads none of their
// replies: the host reads its next frame only while what its requests hold
// stays within a bound, and a stop still ends within seconds, the replies
// that wait for the peer given up.
TEST_F(HostBoundsTest, APeerThatReadsNoRepliesHoldsLittleAndCannotHoldTheStop)
{
    {
        // Memory the host frees is memory it no longer holds, in an
        // AddressSanitizer build too.
        const char* was = std::getenv("ASAN_OPTIONS");
        const std::string saved = was != nullptr ? was : "";
        ::setenv("ASAN_OPTIONS", (saved + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(), 1);
        StartHost({}, {"--hold-worker"});
        if (was != nullptr)
            ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }
    const int s = Connect();
    const uint32_t handle = OpenPort(s);
    ASSERT_NE(handle, 0u);
    const int smallest = 4096;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    const uint64_t before = Status("VmHWM");

    // Each request carries 48 MiB that its reply brings back whole.
    const std::vector<uint8_t> deletion = CommandRequest(eQvtDriverCmd_DeleteSurplusUnits, DriverCommandHeader::kSize);
    SIoctl ioctl = MiniportControl(handle, deletion, SrbIoControl::kSize + DriverCommandHeader::kSize);
    SRegistration carried;
    carried.token = 1u << 16;
    carried.access = EAccess::InOut;
    carried.content.assign(48u << 20, 0x5A);
    ioctl.buffers.push_back(std::move(carried));
    const std::vector<uint8_t> frame = EncodeIoctl(1, ioctl);
    std::thread sender([&] {
        for (int i = 0; i < 8 && SendFrame(s, frame); ++i) {
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    mHost.Signal(SIGUSR1); // the driver answers them all
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const uint64_t held = Status("VmHWM") - before;
    // One request at a time, and no copy of it beside its reply: about
    // twice its 48 MiB at the most. ThreadSanitizer's shadow of the bytes
    // touched would count too.
    if (!kThreadSanitizer) {
        EXPECT_LT(held, 160 * kMiB) << "the host holds " << held / kMiB << " MiB for a peer that reads nothing";
    }

    const pid_t host = mHost.Pid();
    const auto asked = std::chrono::steady_clock::now();
    mHost.Signal(SIGTERM);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - asked < std::chrono::seconds(20)) {
        siginfo_t info{};
        ended = ::waitid(P_PID, static_cast<id_t>(host), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == host;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ended) << "the stop waited for the peer";
    if (!ended)
        mHost.Kill();
    else
        EXPECT_EQ(mHost.Stop(), 0);
    ::shutdown(s, SHUT_RDWR);
    sender.join();
}

// One user's peers that send long requests and read none of their replies,
// over many connections: what the host holds for them all stays within the
// user's bound (a long frame's bytes are read only when they fit), and
// another user is served meanwhile.
TEST_F(HostBoundsTest, APeerThatReadsNoRepliesHoldsLittleOverAllItsConnections)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to be further users";
    Nt::test::CLocalUsers users(2);
    if (!users.Made())
        GTEST_SKIP() << users.Why();
    {
        // Memory the host frees is memory it no longer holds, in an
        // AddressSanitizer build too.
        const char* was = std::getenv("ASAN_OPTIONS");
        const std::string saved = was != nullptr ? was : "";
        ::setenv("ASAN_OPTIONS", (saved + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(), 1);
        StartHost();
        if (was != nullptr)
            ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }
    std::filesystem::permissions(Root(), std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const uint64_t before = Status("VmHWM");

    // Each request carries 16 MiB that its reply brings back whole; each of
    // the user's 32 connections sends one, in a thread of its own, as a
    // peer whose sends block once the host stops reading. Each connection's
    // first open answers the same handle, so one frame serves them all.
    constexpr int kConnections = 32;
    const std::vector<uint8_t> version = CommandRequest(eQvtDriverCmd_GetVersion, QvtGetVersionBlock::kSize);
    SIoctl ioctl = MiniportControl(4, version, static_cast<uint32_t>(version.size()));
    SRegistration carried;
    carried.token = 1u << 16;
    carried.access = EAccess::InOut;
    carried.content.assign(16u << 20, 0x5A);
    ioctl.buffers.push_back(std::move(carried));
    const std::vector<uint8_t> frame = EncodeIoctl(1, ioctl);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    Nt::test::CAsUser flood(users.Uid(0), kHostGroup, [&] {
        int sent = 0;
        for (int c = 0; c < kConnections; ++c) {
            const int s = ConnectToHost();
            if (s < 0 || OpenPort(s) != 4)
                break;
            const int smallest = 4096;
            ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
            std::thread([s, &frame] { SendFrame(s, frame); }).detach();
            ++sent;
        }
        // The connections stay until the test has looked.
        char byte;
        ::close(go[1]);
        [[maybe_unused]] const ssize_t got = ::read(go[0], &byte, 1);
        return std::to_string(sent);
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const uint64_t held = Status("VmHWM") - before;
    // What the user's bound lets in (64 MiB of frames), with the copies its
    // requests make and the replies that wait: far below the 512 MiB of
    // replies alone that the 32 requests would hold.
    if (!kThreadSanitizer) {
        EXPECT_LT(held, 192 * kMiB) << "the host holds " << held / kMiB << " MiB for one user that reads nothing";
    }
    const std::string served = Nt::test::RunAsUser(users.Uid(1), kHostGroup, [] { return Said(AskVersion()); });
    EXPECT_EQ(served, Said(CErrorState()));
    ::close(go[1]);
    EXPECT_EQ(flood.Wait(), std::to_string(kConnections));
    ::close(go[0]);
}

TEST_F(HostBoundsTest, AHostOutOfDescriptorsRestsUntilAConnectionCloses)
{
    const std::string log = (Root() / "host.log").string();
    mHost.LogTo(log);
    // Room for what the host keeps open itself and a few connections.
    StartHost({}, {}, {"/usr/bin/prlimit", "--nofile=48", "--"});
    std::vector<int> served;
    int waiting = -1;
    for (int i = 0; i < 48 && waiting < 0; ++i) {
        const int s = Connect();
        ASSERT_GE(s, 0) << "the backlog takes it";
        if (OpenPort(s) != 0)
            served.push_back(s);
        else
            waiting = s;
    }
    ASSERT_GE(waiting, 0) << "the host never ran out of descriptors";
    ASSERT_FALSE(served.empty());

    const double cpu = CpuSeconds(mHost.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(CpuSeconds(mHost.Pid()) - cpu, 0.5) << "the host spins while a connection waits";

    // A connection that closes lets the waiting one in: its open is answered.
    ::shutdown(served.front(), SHUT_RDWR);
    SReceivedFrame frame;
    EXPECT_TRUE(ReceiveWithin(waiting, 5000, frame));
    std::ifstream said(log);
    const std::string text((std::istreambuf_iterator<char>(said)), {});
    size_t lines = 0;
    for (size_t at = text.find("out of descriptors"); at != std::string::npos;
         at = text.find("out of descriptors", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << text;
}

} // namespace
} // namespace Qvt::test
