// The sg shim's data in memory it shares with the peer endpoint: READ(10)
// and WRITE(10) through the shim (loaded into the test) byte-exact against
// the disk unit's medium across sizes, and peers that name memory they may
// not touch: a range past their share, a share they never handed over or
// that another connection owns, a file that is not sealed, and a peer that
// goes away mid-request. Each is refused without harm to the endpoint or to
// anyone's memory.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Kernel/Storage/PeerEndpoint.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/Storage/tests/FakeDiskMiniport.h"
#include "Platform/Kernel/sgshim/PeerFrame.h"
#include "Platform/Kernel/tests/Machine.h"
#include "Platform/Posix/SharedMemoryFile.h"
#include "Platform/Posix/Transfer.h"

namespace Nt {
namespace {

using test::FakeDiskMiniport;
using test::Machine;

constexpr ULONG kSector = 512;
constexpr ULONG kAdapterMaximum = 128 * 1024;
// 2 MiB of 512-byte sectors is 4096 sectors, enough for the sector-2000 case.
constexpr size_t kMediumBytes = 2u << 20;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
// The status the endpoint is expected to answer for every refused place, file or id.
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
// Each share is filled with this byte, so any byte the endpoint writes shows up in Untouched.
constexpr uint8_t kUntouched = 0xAB;

std::vector<UCHAR> Pattern(size_t size, uint8_t seed)
{
    std::vector<UCHAR> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<UCHAR>(seed + i * 7 + (i >> 9));
    return out;
}

// Builds READ(10) or WRITE(10) for drive D. The first block goes in bytes 2 to 5 and the block
// count in bytes 7 and 8. For example, 64 KiB gives count 128, so bytes 7 and 8 are 0x00 and 0x80;
// `bytes` is expected to be a multiple of 512.
SgPeer::SCommand ReadWrite(bool write, uint32_t sector, uint32_t bytes)
{
    SgPeer::SCommand command;
    command.letter = 'D';
    command.direction = write ? SgPeer::EDirection::ToDevice : SgPeer::EDirection::FromDevice;
    command.cdbLength = 10;
    command.timeoutMs = 5000;
    command.dataLength = bytes;
    const uint32_t count = bytes / kSector;
    const uint8_t cdb[10] = {write ? kWrite10 : kRead10,
                             0,
                             static_cast<uint8_t>(sector >> 24),
                             static_cast<uint8_t>(sector >> 16),
                             static_cast<uint8_t>(sector >> 8),
                             static_cast<uint8_t>(sector),
                             0,
                             static_cast<uint8_t>(count >> 8),
                             static_cast<uint8_t>(count),
                             0};
    std::memcpy(command.cdb, cdb, sizeof cdb);
    return command;
}

// A connection to the endpoint that speaks its frames itself, as a hostile
// peer would.
class CRawPeer {
public:
    CRawPeer() : mFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const std::string path = Host::PeerSocketPath();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // EXPECT rather than ASSERT, since a constructor cannot return a gtest failure.
        EXPECT_EQ(::connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~CRawPeer() { Close(); }
    CRawPeer(const CRawPeer&) = delete;
    CRawPeer& operator=(const CRawPeer&) = delete;

    void Close()
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
    }

    bool Send(SgPeer::EOp op, const std::vector<uint8_t>& payload, int shared = -1)
    {
        std::vector<uint8_t> frame(SgPeer::kHeaderSize);
        // Each frame carries the next sequence number, starting at 1 for the connection's first
        // frame.
        SgPeer::EncodeHeader(frame.data(), {op, static_cast<uint32_t>(payload.size()), ++mSequence});
        frame.insert(frame.end(), payload.begin(), payload.end());
        // A descriptor rides along only when `shared` is nonnegative; otherwise a count of zero is
        // sent.
        return Qvt::Posix::SendAllWithFds(mFd, frame.data(), frame.size(), &shared, shared >= 0 ? 1 : 0) == 0;
    }

    // The reply's payload; false when the endpoint closed the connection.
    bool Receive(std::vector<uint8_t>& reply)
    {
        uint8_t head[SgPeer::kHeaderSize];
        SgPeer::SHeader header;
        // A short read or a header that does not decode both count as a closed connection.
        if (Qvt::Posix::ReceiveAll(mFd, head, sizeof head) != 0 || !SgPeer::DecodeHeader(head, header))
            return false;
        reply.resize(header.length);
        return Qvt::Posix::ReceiveAll(mFd, reply.data(), reply.size()) == 0;
    }

    // Hands a file over under `id`: the endpoint's status, or ~0 when it
    // closed the connection.
    uint32_t Share(uint32_t id, uint32_t size, int fd)
    {
        std::vector<uint8_t> reply;
        uint32_t status = ~0u;
        // ~0 stands apart from any status the endpoint sends, so a closed connection is told apart
        // from a refusal.
        if (!Send(SgPeer::EOp::Share, SgPeer::EncodeShare({id, size}), fd) || !Receive(reply) ||
            !SgPeer::DecodeShareAnswer(reply, status))
            return ~0u;
        return status;
    }

    // A shared command's answer; false when the endpoint closed the
    // connection.
    bool Run(const SgPeer::SCommand& command, const SgPeer::SPlace& place, SgPeer::SAnswer& answer)
    {
        std::vector<uint8_t> reply;
        return Send(SgPeer::EOp::SharedCommand, SgPeer::EncodeSharedCommand(command, place)) && Receive(reply) &&
               SgPeer::DecodeAnswer(reply, answer);
    }

private:
    int mFd;
    uint32_t mSequence = 0;
};

// A share this test makes, filled with kUntouched.
struct SOwnShare {
    // Filled after mapping only when MakeShareFile gave a mapping, and the destructor releases
    // only in that case.
    explicit SOwnShare(uint32_t size) : size(size), file(Qvt::Posix::MakeShareFile(size))
    {
        if (file.base != nullptr)
            std::memset(file.base, kUntouched, size);
    }
    ~SOwnShare()
    {
        if (file.base != nullptr) {
            ::munmap(file.base, size);
            ::close(file.fd);
        }
    }
    SOwnShare(const SOwnShare&) = delete;
    SOwnShare& operator=(const SOwnShare&) = delete;

    bool Untouched() const
    {
        for (uint32_t i = 0; i < size; ++i)
            if (file.base[i] != kUntouched)
                return false;
        return true;
    }

    uint32_t size;
    Qvt::Posix::SShareFile file;
};

class SgPeerShareTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A no-op sink is set before the stack starts, so no notice is broadcast during the test.
        Host::SetDeviceNoticeSink([](bool, ULONG, USHORT) {});
        mFake = &FakeDiskMiniport::Reset();
        mFake->maximumTransferLength = kAdapterMaximum;
        mFake->units[0].exists = true;
        mFake->Insert(0, Pattern(kMediumBytes, 3));
        // Insert raises a unit attention; clearing it keeps the first command from failing with
        // key 6.
        mFake->units[0].attention = false; // the medium is there from the start
        ASSERT_EQ(mMachine.LoadDriver(&FakeDiskMiniport::DriverEntry, u"fakedisk"), STATUS_SUCCESS);
        // Started without the polling thread, so the medium state changes only through explicit
        // calls.
        ASSERT_EQ(Host::StartStorageStack(false), STATUS_SUCCESS);
        ASSERT_EQ(Host::StartPeerEndpoint(), STATUS_SUCCESS);
        // Every command in these tests names drive D, so the unit must have received that letter.
        ASSERT_EQ(Host::DriveLetterOf(mMachine.FirstPort().Number(), 0, 0, 0), 'D');
    }

    void TearDown() override
    {
        // The endpoint is stopped before the driver is unloaded and the stack stopped. The empty
        // sink then restores the broadcast for later tests.
        Host::StopPeerEndpoint();
        if (mMachine.Loaded()) {
            EXPECT_TRUE(mMachine.UnloadDriver());
        }
        Host::StopStorageStack();
        Host::SetDeviceNoticeSink({});
    }

    // INQUIRY on a connection of its own: the endpoint still serves.
    static void ExpectEndpointServes()
    {
        CRawPeer peer;
        SgPeer::SCommand command;
        command.letter = 'D';
        command.direction = SgPeer::EDirection::FromDevice;
        command.cdbLength = 6;
        command.cdb[0] = 0x12;
        command.cdb[4] = 36;
        command.dataLength = 36;
        std::vector<uint8_t> reply;
        SgPeer::SAnswer answer;
        // A plain Command frame, not a shared one: the 36 INQUIRY bytes come back inside the
        // reply.
        ASSERT_TRUE(peer.Send(SgPeer::EOp::Command, SgPeer::EncodeCommand(command)));
        ASSERT_TRUE(peer.Receive(reply));
        ASSERT_TRUE(SgPeer::DecodeAnswer(reply, answer));
        EXPECT_EQ(answer.status, 0u);
        EXPECT_EQ(answer.data.size(), 36u);
    }

    Machine mMachine{Host::EClockMode::Real};
    FakeDiskMiniport* mFake = nullptr;
};

// The shim's entries, loaded into the test: what a preloaded tool reaches.
class CShim {
public:
    // Loaded for good: the shim's tables live as long as the process.
    CShim()
    {
        // RTLD_LOCAL keeps the shim's open, ioctl and close from replacing the test's own, so they
        // are reached only through these pointers. RTLD_NODELETE keeps the library mapped for the
        // rest of the process.
        void* library = ::dlopen(QVT_SGSHIM_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        EXPECT_NE(library, nullptr) << ::dlerror();
        if (library == nullptr)
            return;
        mOpen = reinterpret_cast<int (*)(const char*, int, ...)>(::dlsym(library, "open"));
        mIoctl = reinterpret_cast<int (*)(int, unsigned long, ...)>(::dlsym(library, "ioctl"));
        mClose = reinterpret_cast<int (*)(int)>(::dlsym(library, "close"));
    }
    CShim(const CShim&) = delete;
    CShim& operator=(const CShim&) = delete;

    int Open(const char* path) const { return mOpen(path, O_RDWR | O_CLOEXEC); }
    int Close(int fd) const { return mClose(fd); }

    // SG_IO of the command on `fd`; the header as the shim left it.
    sg_io_hdr_t Io(int fd, const SgPeer::SCommand& command, uint8_t* data) const
    {
        uint8_t sense[32] = {};
        sg_io_hdr_t header{};
        header.interface_id = 'S';
        header.cmd_len = command.cdbLength;
        header.cmdp = const_cast<uint8_t*>(command.cdb);
        header.dxfer_direction = command.direction == SgPeer::EDirection::ToDevice     ? SG_DXFER_TO_DEV
                                 : command.direction == SgPeer::EDirection::FromDevice ? SG_DXFER_FROM_DEV
                                                                                       : SG_DXFER_NONE;
        header.dxfer_len = command.dataLength;
        header.dxferp = data;
        header.mx_sb_len = sizeof sense;
        header.sbp = sense;
        header.timeout = command.timeoutMs;
        // The shim fills the header's status fields in place.
        EXPECT_EQ(mIoctl(fd, SG_IO, &header), 0) << std::strerror(errno);
        // The sense buffer lives only in this call, so the pointer is cleared before the header is
        // returned.
        header.sbp = nullptr;
        return header;
    }

private:
    int (*mOpen)(const char*, int, ...) = nullptr;
    int (*mIoctl)(int, unsigned long, ...) = nullptr;
    int (*mClose)(int) = nullptr;
};

// Whether this process maps one of the shim's shared memory files.
bool MapsSharedMemoryFile()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("memfd:qvt-driver-buffers") != std::string::npos)
            return true;
    return false;
}

TEST_F(SgPeerShareTest, ReadsAndWritesThroughTheShimAreByteExactAcrossSizes)
{
    CShim shim;
    const int fd = shim.Open("/dev/qvtsg/D");
    ASSERT_GE(fd, 0);
    struct SCase {
        const char* name;
        uint32_t sector;
        uint32_t bytes;
    };
    // The cases cover one sector, a mid-size transfer, exactly the adapter's 128 KiB maximum, and
    // a small transfer after a larger one.
    const SCase cases[] = {
        {"one sector", 1, kSector},
        {"64 KiB", 9, 64 * 1024},
        {"the adapter's maximum", 300, kAdapterMaximum},
        {"one sector after a larger one", 2000, kSector},
    };
    uint8_t seed = 40;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy taken before the WRITE, so the check can show that only the written sectors
        // changed.
        const std::vector<UCHAR> before = mFake->units[0].medium;
        // READ gives the medium's bytes.
        std::vector<uint8_t> read(c.bytes, 0);
        sg_io_hdr_t header = shim.Io(fd, ReadWrite(false, c.sector, c.bytes), read.data());
        // Only the OK/check bits of `info` are compared.
        EXPECT_EQ(header.info & SG_INFO_OK_MASK, SG_INFO_OK);
        EXPECT_EQ(header.resid, 0);
        EXPECT_TRUE(std::equal(read.begin(), read.end(), before.begin() + c.sector * kSector));
        // WRITE lands on exactly its sectors, and READ gives it back.
        const std::vector<uint8_t> written = Pattern(c.bytes, ++seed);
        std::vector<uint8_t> source = written;
        header = shim.Io(fd, ReadWrite(true, c.sector, c.bytes), source.data());
        EXPECT_EQ(header.info & SG_INFO_OK_MASK, SG_INFO_OK);
        EXPECT_EQ(source, written) << "the shim changed the program's buffer of a WRITE";
        std::vector<UCHAR> expected = before;
        std::copy(written.begin(), written.end(), expected.begin() + c.sector * kSector);
        EXPECT_TRUE(mFake->units[0].medium == expected);
        std::fill(read.begin(), read.end(), 0);
        shim.Io(fd, ReadWrite(false, c.sector, c.bytes), read.data());
        EXPECT_EQ(read, written);
    }
    EXPECT_TRUE(MapsSharedMemoryFile()) << "the data went through the frames, not a share";
    EXPECT_EQ(shim.Close(fd), 0);
}

TEST_F(SgPeerShareTest, APlaceOutsideThePeersOwnShareIsRefusedAndTouchesNothing)
{
    constexpr uint32_t kShareBytes = Qvt::Posix::kShareGranule;
    SOwnShare own(kShareBytes);
    SOwnShare others(kShareBytes);
    ASSERT_NE(own.file.base, nullptr);
    ASSERT_NE(others.file.base, nullptr);
    CRawPeer peer;
    CRawPeer other;
    ASSERT_EQ(peer.Share(1, kShareBytes, own.file.fd), 0u);
    ASSERT_EQ(other.Share(2, kShareBytes, others.file.fd), 0u);
    const std::vector<UCHAR> medium = mFake->units[0].medium;

    struct SCase {
        const char* name;
        SgPeer::SPlace place;
        bool write;
    };
    // The first two places start 256 bytes before the share's end, so a 512-byte transfer would
    // run 256 bytes past it. Offset 0xFFFFFE00 plus 512 is 2^32, which wraps to 0 in 32-bit
    // arithmetic. Id 7 was never shared, and id 2 belongs to the other connection.
    const SCase cases[] = {
        {"a READ past the share's end", {1, kShareBytes - kSector / 2}, false},
        {"a WRITE past the share's end", {1, kShareBytes - kSector / 2}, true},
        {"an offset beyond the share", {1, 0xFFFFFE00}, false},
        {"a share never handed over", {7, 0}, false},
        {"another connection's share", {2, 0}, false},
        {"another connection's share for a WRITE", {2, 0}, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SgPeer::SAnswer answer;
        ASSERT_TRUE(peer.Run(ReadWrite(c.write, 4, kSector), c.place, answer));
        EXPECT_EQ(answer.status, kStatusInvalidParameter);
        EXPECT_TRUE(answer.data.empty());
    }
    EXPECT_TRUE(own.Untouched());
    EXPECT_TRUE(others.Untouched());
    // Refused WRITEs must also leave the medium as it was.
    EXPECT_TRUE(mFake->units[0].medium == medium);

    // The same connection still reads into its own share.
    SgPeer::SAnswer answer;
    // Reads sector 4 into share bytes 512 to 1023; byte 0 must stay at kUntouched.
    ASSERT_TRUE(peer.Run(ReadWrite(false, 4, kSector), {1, kSector}, answer));
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.scsiStatus, 0);
    EXPECT_TRUE(std::equal(own.file.base + kSector, own.file.base + 2 * kSector, medium.begin() + 4 * kSector));
    EXPECT_EQ(own.file.base[0], kUntouched);
    ExpectEndpointServes();
}

TEST_F(SgPeerShareTest, ASharedFileTheEndpointCannotTrustIsRefused)
{
    constexpr uint32_t kShareBytes = Qvt::Posix::kShareGranule;
    // A memory file without seals: the peer could shrink it under a request.
    const int unsealed = ::memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_GE(unsealed, 0);
    ASSERT_EQ(::ftruncate(unsealed, kShareBytes), 0);
    SOwnShare sealed(kShareBytes);
    CRawPeer peer;
    // Refused in turn: a file without seals, then a size larger than the file, then accepted, then
    // the same id a second time.
    EXPECT_EQ(peer.Share(1, kShareBytes, unsealed), kStatusInvalidParameter);
    EXPECT_EQ(peer.Share(1, 2 * kShareBytes, sealed.file.fd), kStatusInvalidParameter) << "a size the file lacks";
    EXPECT_EQ(peer.Share(1, kShareBytes, sealed.file.fd), 0u);
    EXPECT_EQ(peer.Share(1, kShareBytes, sealed.file.fd), kStatusInvalidParameter) << "an id in use";
    SgPeer::SAnswer answer;
    ASSERT_TRUE(peer.Run(ReadWrite(false, 0, kSector), {1, 0}, answer));
    EXPECT_EQ(answer.status, 0u);
    ::close(unsealed);

    // Frames whose descriptors do not fit their operation end their own
    // connection only.
    CRawPeer noFile;
    std::vector<uint8_t> reply;
    // A Share frame without a descriptor closes this connection.
    ASSERT_TRUE(noFile.Send(SgPeer::EOp::Share, SgPeer::EncodeShare({1, kShareBytes})));
    EXPECT_FALSE(noFile.Receive(reply));
    CRawPeer fileOnCommand;
    // A SharedCommand frame that carries a descriptor also closes its connection.
    ASSERT_TRUE(fileOnCommand.Send(SgPeer::EOp::SharedCommand,
                                   SgPeer::EncodeSharedCommand(ReadWrite(false, 0, kSector), {1, 0}), sealed.file.fd));
    EXPECT_FALSE(fileOnCommand.Receive(reply));
    ExpectEndpointServes();
}

TEST_F(SgPeerShareTest, APeerThatGoesAwayMidRequestLeavesTheEndpointServing)
{
    // Alternates a 128 KiB READ (even rounds) and WRITE (odd rounds) at sector 0 across four
    // rounds.
    for (int round = 0; round < 4; ++round) {
        auto own = std::make_unique<SOwnShare>(Qvt::Posix::kShareGranule);
        CRawPeer peer;
        ASSERT_EQ(peer.Share(1, own->size, own->file.fd), 0u);
        ASSERT_TRUE(peer.Send(SgPeer::EOp::SharedCommand,
                              SgPeer::EncodeSharedCommand(ReadWrite(round % 2 == 1, 0, kAdapterMaximum), {1, 0})));
        // The peer unmaps its memory and goes while the unit works.
        own.reset();
        peer.Close();
    }
    ExpectEndpointServes();
}

} // namespace
} // namespace Nt
