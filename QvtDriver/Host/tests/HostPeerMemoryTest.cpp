// A root host against what a peer names in its requests, as a local user in
// the host's group: the data address of a direct pass-through to a real
// CD/DVD drive (the drive is a stand-in for its sg node, preloaded into the
// host, that moves data as the kernel does), and a mount whose mount info
// lies in memory the peer shares with the host and changes while the host
// parses it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Win32/HostSocket.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/Driver/QvtDriverControl.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/SrbIoControl.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/tests/StreamTestSupport.h"

namespace Qvt::test {
namespace {

namespace fs = std::filesystem;
using Win32::Wire::EAccess;
using Win32::Wire::EncodeIoctl;
using Win32::Wire::EncodeShare;
using Win32::Wire::SendFrame;
using Win32::Wire::SIoctl;
using Win32::Wire::SReceivedFrame;
using Win32::Wire::SRegistration;
using Win32::Wire::SReply;
using Win32::Wire::SShare;

constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kNoAnswer = 0xFFFFFFFF;
constexpr uint32_t kShareSize = 64u << 10;
constexpr uint32_t kShareNumber = 3;
constexpr uint32_t kCdBlock = 2048;

// A memory file of `size` bytes sealed against shrinking, as a peer shares
// it; -1 when it cannot be made.
int MemoryFile(uint32_t size)
{
    const int fd = ::memfd_create("peer-share", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0 && (::ftruncate(fd, size) != 0 || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection of the peer's own with `device` open on it and a share of
// kShareSize bytes mapped at Share(); Valid() is false when any step failed.
class CPeer {
public:
    explicit CPeer(const std::string& device)
    {
        mSocket = Nt::test::ConnectToHost();
        if (mSocket < 0)
            return;
        mHandle = Nt::test::OpenPort(mSocket, device);
        const int fd = MemoryFile(kShareSize);
        if (mHandle == 0 || fd < 0)
            return;
        void* mapped = ::mmap(nullptr, kShareSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        SReceivedFrame frame;
        SReply reply;
        if (mapped != MAP_FAILED && SendFrame(mSocket, EncodeShare(1, SShare{kShareNumber, kShareSize}), &fd, 1) &&
            Nt::test::ReplyWithin(mSocket, 5000, frame, reply) && reply.status == 0)
            mShare = static_cast<uint8_t*>(mapped);
        ::close(fd);
    }
    ~CPeer()
    {
        if (mShare != nullptr)
            ::munmap(mShare, kShareSize);
        if (mSocket >= 0)
            ::close(mSocket);
    }
    CPeer(const CPeer&) = delete;
    CPeer& operator=(const CPeer&) = delete;

    bool Valid() const { return mShare != nullptr; }
    uint32_t Handle() const { return mHandle; }
    uint8_t* Share() const { return mShare; }

    // The host's REPLY to the IOCTL (status kNoAnswer when none came).
    SReply Control(const SIoctl& ioctl)
    {
        SReply reply;
        reply.status = kNoAnswer;
        SReceivedFrame frame;
        if (!SendFrame(mSocket, EncodeIoctl(++mRequest, ioctl)) ||
            !Nt::test::ReplyWithin(mSocket, 20000, frame, reply))
            reply.status = kNoAnswer;
        return reply;
    }

private:
    int mSocket = -1;
    uint32_t mHandle = 0;
    uint8_t* mShare = nullptr;
    uint32_t mRequest = 1;
};

// A registration's token: its slot and the low bits of an address.
constexpr uint32_t Token(uint32_t slot, uint32_t low = 0x1230)
{
    return slot << 16 | low;
}

SRegistration SharedBuffer(uint32_t token, EAccess access, uint32_t length)
{
    SRegistration buffer;
    buffer.token = token;
    buffer.access = access;
    buffer.share = kShareNumber;
    buffer.offset = 0;
    buffer.length = length;
    return buffer;
}

class HostPeerMemoryTest : public StreamTest {
protected:
    void SetUp() override
    {
        StreamTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the host under test is a root host";
        if (!mUsers.Made())
            GTEST_SKIP() << mUsers.Why();
        // The user reaches the socket and the files through the root.
        fs::permissions(Root(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
        fs::create_directories(Root() / "config");
        mHost.LogTo((Root() / "host.log").string());
    }
    void TearDown() override
    {
        mHost.Stop();
        StreamTest::TearDown();
    }

    static fs::path Root() { return StateRootPath(); }
    std::string HostLog() const
    {
        std::ifstream in(Root() / "host.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The host, serving the user's group, started through `launcher`.
    void StartHost(const std::vector<std::string>& launcher = {})
    {
        ASSERT_TRUE(mHost.Start(QVT_HOST, {"--group", mUsers.Name(0)}, launcher)) << HostLog();
    }
    // What `action` answers, run as the user (in the host's group).
    std::string AsUser(const std::function<std::string()>& action)
    {
        return Nt::test::RunAsUser(mUsers.Uid(0), mUsers.Gid(0), action);
    }

    Nt::test::CLocalUsers mUsers{1};
    Nt::test::CHostProcess mHost;
};

// A direct pass-through to a real drive moves data only in a buffer the peer
// registered, whatever number it puts in the record: an address it did not
// register, a range past its buffer or an address of the host's answers
// STATUS_ACCESS_VIOLATION, and the drive's node never sees it; the peer's own
// buffer, in the frame or in its share, takes the drive's answer.
TEST_F(HostPeerMemoryTest, APassThroughToARealDriveMovesDataOnlyInThePeersBuffers)
{
    const fs::path node = Root() / "sg-驱动器";
    const fs::path seen = Root() / "sg-seen";
    std::ofstream(node).put('\0');
    ASSERT_EQ(::chmod(node.c_str(), 0666), 0);
    std::ofstream(Root() / "config" / "optical-drives") << node.string() << "\n";
    StartHost({"/usr/bin/env", std::string("LD_PRELOAD=") + QVT_SG_STANDIN, "QVT_TEST_SG_NODE=" + node.string(),
               "QVT_TEST_SG_LOG=" + seen.string()});

    struct SCase {
        const char* what;
        uint64_t address; // the record's data address
        std::vector<SRegistration> buffers;
        uint32_t status;
    };
    SRegistration framed;
    framed.token = Token(1);
    framed.access = EAccess::InOut;
    framed.content.assign(kCdBlock, 0xEE);
    SRegistration shortFramed = framed;
    shortFramed.content.resize(kCdBlock / 2);
    const SCase cases[] = {
        {"an address it did not register", Token(1), {}, kAccessViolation},
        {"past its buffer's end", Token(1), {shortFramed}, kAccessViolation},
        {"an address of the host's", 0x7F0000001000ull, {framed}, kAccessViolation},
        {"its buffer in the frame", Token(1), {framed}, 0},
        {"its buffer in its share", Token(1), {SharedBuffer(Token(1), EAccess::SharedInOut, kCdBlock)}, 0},
    };
    const std::string said = AsUser([&] {
        CPeer peer("\\\\.\\D:");
        if (!peer.Valid())
            return std::string("no peer");
        std::ostringstream out;
        for (const SCase& c : cases) {
            struct {
                Nt::SCSI_PASS_THROUGH_DIRECT record;
                uint8_t sense[32];
            } request{};
            request.record.Length = sizeof request.record;
            request.record.CdbLength = 10;
            const uint8_t read[10] = {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0};
            std::memcpy(request.record.Cdb, read, sizeof read);
            request.record.DataIn = Nt::SCSI_IOCTL_DATA_IN;
            request.record.DataTransferLength = kCdBlock;
            request.record.DataBuffer = reinterpret_cast<void*>(static_cast<uintptr_t>(c.address));
            request.record.SenseInfoLength = sizeof request.sense;
            request.record.SenseInfoOffset = offsetof(decltype(request), sense);
            std::vector<uint8_t> input(sizeof request);
            std::memcpy(input.data(), &request, sizeof request);
            std::fill_n(peer.Share(), kCdBlock, 0xEE);
            const SReply reply = peer.Control(
                SIoctl{peer.Handle(), Nt::IOCTL_SCSI_PASS_THROUGH_DIRECT, sizeof request, input, c.buffers, 0});
            // Block 1 of the stand-in's disc: byte i is (7 + i) & 0xFF.
            const uint8_t* data = !reply.buffers.empty() ? reply.buffers[0].content.data()
                                  : c.buffers.empty()    ? nullptr
                                                         : peer.Share();
            bool answered = data != nullptr;
            for (uint32_t i = 0; answered && i < kCdBlock; ++i)
                answered = data[i] == static_cast<uint8_t>(7 + i);
            out << std::hex << reply.status << (answered ? " data" : "") << ";";
        }
        return out.str();
    });
    std::ostringstream expected;
    for (const SCase& c : cases)
        expected << std::hex << c.status << (c.status == 0 ? " data" : "") << ";";
    EXPECT_EQ(said, expected.str());

    // No number of the peer's ever reached the node as an address.
    std::ifstream log(seen);
    size_t lines = 0;
    for (std::string line; std::getline(log, line); ++lines)
        EXPECT_EQ(line.find("EFAULT"), std::string::npos) << line;
    EXPECT_GE(lines, 2u) << "the node saw the peer's two reads";
    EXPECT_EQ(::waitpid(mHost.Pid(), nullptr, WNOHANG), 0) << "the host serves on";
}

// A mount whose mount info lies in the peer's share while another thread of
// the peer flips the end of a data file's name: the host parses one copy of
// what the peer gave, so what it checked is what it keeps, and every mount
// is answered (under AddressSanitizer a kept name that lost its end would
// end the host).
TEST_F(HostPeerMemoryTest, AMountInfoThePeerChangesMeanwhileIsParsedAsOneCopy)
{
    StartHost();
    // The control file is the user's; the data file is missing, so each
    // mount parses the whole info, opens the control file and then fails.
    // The data file's name is longer than a text's first storage, so that a
    // kept name without its end runs past its heap block.
    CQvtFileDiskMountInfo mountInfo;
    PlanFiles(mountInfo, {1 << 20}, "缺失的数据-" + std::string(180, 'a') + ".part");
    const Bytes blob = ExportBlob(&mountInfo);
    WriteHostFile("image.qvt", Bytes(512, 0));
    ASSERT_EQ(::chown(HostPath("image.qvt").c_str(), mUsers.Uid(0), mUsers.Gid(0)), 0);
    const std::string tail = ".part0";
    const auto name = std::search(blob.begin(), blob.end(), tail.begin(), tail.end());
    ASSERT_NE(name, blob.end());
    const size_t nul = static_cast<size_t>(name - blob.begin()) + tail.size();
    ASSERT_EQ(blob.at(nul), 0);
    ASSERT_LT(blob.size(), kShareSize);
    const std::string port = FindDriverDevicePath();
    ASSERT_FALSE(port.empty());

    constexpr int kMounts = 1000;
    const std::string said = AsUser([&] {
        CPeer peer(port);
        if (!peer.Valid())
            return std::string("no peer");
        std::copy(blob.begin(), blob.end(), peer.Share());
        std::atomic<bool> stop{false};
        std::thread flipper([&] {
            auto* end = reinterpret_cast<std::atomic<uint8_t>*>(peer.Share() + nul);
            while (!stop.load(std::memory_order_relaxed)) {
                end->store('x', std::memory_order_relaxed);
                end->store(0, std::memory_order_relaxed);
            }
        });
        std::vector<uint8_t> input = Nt::test::CommandRequest(eQvtDriverCmd_Mount, QvtMountBlock::kSize);
        uint8_t* block = input.data() + SrbIoControl::kSize;
        StoreLE32(block + QvtMountBlock::kAddress, MakeUnitAddress(0, 0, 0));
        StoreLE32(block + QvtMountBlock::kMountInfo, Token(1));
        StoreLE32(block + QvtMountBlock::kMountInfoLength, static_cast<uint32_t>(blob.size()));
        SIoctl mount = Nt::test::MiniportControl(peer.Handle(), input, static_cast<uint32_t>(input.size()));
        mount.buffers.push_back(SharedBuffer(Token(1), EAccess::SharedIn, static_cast<uint32_t>(blob.size())));
        int answered = 0;
        int attached = 0;
        while (answered < kMounts) {
            const SReply reply = peer.Control(mount);
            if (reply.status != 0 || reply.output.size() < input.size())
                break;
            ++answered;
            const uint8_t* result = reply.output.data() + SrbIoControl::kSize;
            attached += LoadLE32(result + DriverCommandHeader::kResultCodeOffset) == 0;
        }
        stop = true;
        flipper.join();
        return std::to_string(answered) + " answered, " + std::to_string(attached) + " attached";
    });
    EXPECT_EQ(said, std::to_string(kMounts) + " answered, 0 attached") << HostLog();
    EXPECT_EQ(::waitpid(mHost.Pid(), nullptr, WNOHANG), 0) << "the host serves on";
    uint32_t version = 0;
    EXPECT_EQ(Nt::test::WithDriver([&](IQvtDriverAPI& api) { return api.GetVersion(&version); }), CErrorState());
}

} // namespace
} // namespace Qvt::test
