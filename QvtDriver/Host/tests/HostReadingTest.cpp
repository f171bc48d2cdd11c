// Who reads a driver host connection's frames: the thread that read a
// request runs it, and hands the reading on only when the request waits in
// the kernel. A request the driver keeps does not hold up the next frame,
// and requests that do not wait make the connection no thread. The host is
// the test host of HostTest.cpp, with the driver's doubles.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/HostSocket.h"
#include "QvtCoreDLL/Driver/QvtDriverControl.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt::test {
namespace {

using namespace Win32::Wire;
using Nt::test::CommandRequest;
using Nt::test::MiniportControl;
using Nt::test::ReceiveWithin;
using Nt::test::ReplyWithin;

class HostReadingTest : public testing::Test {
protected:
    // A host whose connections may have `inFlight` requests running, its
    // driver's worker held with `hold`, and a connection to its port.
    void StartHost(uint32_t inFlight, bool hold)
    {
        const std::filesystem::path config = std::filesystem::path(Win32::StateRoot()) / "config";
        std::filesystem::create_directories(config);
        std::ofstream(config / "driver-host") << "requests-per-connection " << inFlight << "\n";
        ASSERT_TRUE(mHost.Start(QVT_TEST_HOST, hold ? std::vector<std::string>{"--hold-worker"}
                                                    : std::vector<std::string>{}));
        mSocket = Nt::test::ConnectToHost();
        ASSERT_GE(mSocket, 0);
        mHandle = Nt::test::OpenPort(mSocket, FindDriverDevicePath());
        ASSERT_NE(mHandle, 0u);
    }
    void TearDown() override
    {
        if (mSocket >= 0)
            ::close(mSocket);
        mHost.Signal(SIGUSR1);
    }

    bool Send(uint32_t requestId, uint32_t command, uint32_t blockSize)
    {
        const std::vector<uint8_t> block = CommandRequest(command, blockSize);
        const auto length = static_cast<uint32_t>(block.size());
        return SendFrame(mSocket, EncodeIoctl(requestId, MiniportControl(mHandle, block, length)));
    }
    // The driver's result code of a reply to a command.
    static uint32_t ResultCode(const SReply& reply)
    {
        return LoadLE32(reply.output.data() + SrbIoControl::kSize + DriverCommandHeader::kResultCodeOffset);
    }

    Nt::test::CHostProcess mHost;
    int mSocket = -1;
    uint32_t mHandle = 0;
};

TEST_F(HostReadingTest, ARequestTheDriverKeepsHandsTheReadingOnAndTakesItsAnswerLater)
{
    StartHost(2, true);
    // The driver's worker holds the deletion; the version command, read
    // while it waits, is answered (busy: the driver runs one command of the
    // kind at a time).
    ASSERT_TRUE(Send(1, eQvtDriverCmd_DeleteSurplusUnits, DriverCommandHeader::kSize));
    SReceivedFrame frame;
    ASSERT_TRUE(ReceiveWithin(mSocket, 5000, frame));
    EXPECT_EQ(frame.header.type, eFrame_Pending);
    ASSERT_TRUE(Send(2, eQvtDriverCmd_GetVersion, QvtGetVersionBlock::kSize));
    SReply reply;
    ASSERT_TRUE(ReplyWithin(mSocket, 5000, frame, reply)) << "the held request kept the next frame unread";
    EXPECT_EQ(frame.header.requestId, 2u);

    mHost.Signal(SIGUSR1);
    ASSERT_TRUE(ReplyWithin(mSocket, 5000, frame, reply));
    EXPECT_EQ(frame.header.requestId, 1u);
    EXPECT_EQ(ResultCode(reply), 0u);
    // The connection reads on, on whichever thread has the reading now.
    ASSERT_TRUE(Send(3, eQvtDriverCmd_GetVersion, QvtGetVersionBlock::kSize));
    ASSERT_TRUE(ReplyWithin(mSocket, 5000, frame, reply));
    EXPECT_EQ(frame.header.requestId, 3u);
    EXPECT_EQ(ResultCode(reply), 0u);
}

// Only a call with an OVERLAPPED can see that its request is pending: a
// request the driver keeps for any other caller is answered by its reply
// alone.
TEST_F(HostReadingTest, ACallWithoutOverlappedHearsOnlyItsReply)
{
    StartHost(2, true);
    const std::vector<uint8_t> block = CommandRequest(eQvtDriverCmd_DeleteSurplusUnits, DriverCommandHeader::kSize);
    SIoctl held = MiniportControl(mHandle, block, static_cast<uint32_t>(block.size()));
    held.flags = 0;
    ASSERT_TRUE(SendFrame(mSocket, EncodeIoctl(1, held)));
    SReceivedFrame frame;
    EXPECT_FALSE(ReceiveWithin(mSocket, 500, frame)) << "frame type " << frame.header.type;

    mHost.Signal(SIGUSR1);
    SReply reply;
    ASSERT_TRUE(ReplyWithin(mSocket, 5000, frame, reply));
    EXPECT_EQ(frame.header.requestId, 1u);
    EXPECT_EQ(ResultCode(reply), 0u);
}

TEST_F(HostReadingTest, RequestsThatDoNotWaitRunWhereTheyAreReadAndMakeNoThread)
{
    StartHost(4, false);
    const uint64_t threads = Nt::test::ProcessStatus(mHost.Pid(), "Threads");
    for (uint32_t id = 1; id <= 20; ++id) {
        ASSERT_TRUE(Send(id, eQvtDriverCmd_GetVersion, QvtGetVersionBlock::kSize));
        SReceivedFrame frame;
        SReply reply;
        ASSERT_TRUE(ReplyWithin(mSocket, 5000, frame, reply));
        EXPECT_EQ(frame.header.requestId, id);
        EXPECT_EQ(ResultCode(reply), 0u);
    }
    EXPECT_EQ(Nt::test::ProcessStatus(mHost.Pid(), "Threads"), threads);
}

// The ids of the process's threads now.
std::set<std::string> ThreadIds(pid_t pid)
{
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// A request that waits in the kernel hands the reading on to a thread that
// is spare (its own request has answered) before it makes one, and spare
// threads stay: however the client's next request and the last one's
// answer cross, a connection has at most a thread per request in flight
// and the one that reads, and a client that sends one request at a time
// keeps reusing them.
TEST_F(HostReadingTest, WaitingRequestsHandTheReadingToSpareThreadsAndMakeNoNewOnes)
{
    constexpr uint32_t kInFlight = 4;
    StartHost(kInFlight, false);
    const std::set<std::string> before = ThreadIds(mHost.Pid()); // the connection's reader among them
    std::set<std::string> seen;
    for (uint32_t id = 1; id <= 60; ++id) {
        ASSERT_TRUE(Send(id, eQvtDriverCmd_DeleteSurplusUnits, DriverCommandHeader::kSize));
        SReceivedFrame frame;
        SReply reply;
        ASSERT_TRUE(ReplyWithin(mSocket, 5000, frame, reply)) << "request " << id;
        EXPECT_EQ(frame.header.requestId, id);
        EXPECT_EQ(ResultCode(reply), 0u);
        for (const std::string& thread : ThreadIds(mHost.Pid()))
            if (before.count(thread) == 0)
                seen.insert(thread);
    }
    EXPECT_GE(seen.size(), 1u) << "no request waited: the test shows nothing";
    EXPECT_LE(seen.size(), kInFlight) << "threads made for hand-offs";
}

} // namespace
} // namespace Qvt::test
