// Linux SCSI tools through the sg shim and the peer endpoint: sg3-utils and
// sdparm against a disk unit holding a FAT data file that mkfs.fat made and
// against simulated CD/DVD drives; a probe of the sg requests the shim
// answers; and the endpoint's handling of peers that send bad frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Kernel/Storage/PeerEndpoint.h"
#include "Platform/Kernel/Storage/SimulatedDrives.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/Storage/tests/FakeDiskMiniport.h"
#include "Platform/Kernel/Storage/tests/ShimTool.h"
#include "Platform/Kernel/sgshim/PeerFrame.h"
#include "Platform/Kernel/tests/Machine.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/VolumeApi.h"

namespace Nt {
namespace {

using test::FakeDiskMiniport;
using test::Machine;
using Qvt::test::CommandResult;

// Reads the file's bytes through istreambuf_iterator; a file that does not open gives an empty
// vector.
std::vector<UCHAR> ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<UCHAR>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the bytes to the file, truncating it first, so a file that already exists ends up holding
// exactly these bytes.
void WriteWhole(const std::string& path, const std::vector<UCHAR>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each test gets the fake miniport's unit 0 as drive D, plus two simulated drives on port 5: E
// holds the ISO and F the raw image. SetUp builds the media and starts the services. TearDown
// stops them again.
class SgPeerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Everything lives under the state root. The shim is pointed at this same root through
        // QVT_ROOT, so the tools see the same units as the test.
        mRoot = Qvt::Win32::StateRoot();
        mWork = mRoot + "/work";
        std::filesystem::create_directories(mWork + "/files");
        // Device notices are swallowed here. TearDown puts an empty sink back.
        Host::SetDeviceNoticeSink([](bool, ULONG, USHORT) {});

        // The disk unit's medium: a data file mkfs.fat made.
        ASSERT_EQ(Tool("mkfs.fat -C -n PEERDISK " + mWork + "/disk.img 1024", false).exitCode, 0);
        // mkfs.fat -C with a count of 1024 makes a 1 MiB file. At 512-byte blocks that is 2048
        // logical blocks, the count sg_readcap must report.
        mDisk = ReadWhole(mWork + "/disk.img");
        // Reset gives every test a fresh fake. Unit 0 must exist before its medium is inserted.
        mFake = &FakeDiskMiniport::Reset();
        mFake->units[0].exists = true;
        mFake->Insert(0, mDisk);

        // A simulated drive with an ISO, and one with a raw image.
        std::ofstream(mWork + "/files/readme.txt") << "through the shim\n";
        // Built without the shim (`false`), because xorriso only writes an ordinary file here.
        ASSERT_EQ(Tool("xorriso -as mkisofs -V PEER_CD -o " + mWork + "/disc.iso " + mWork + "/files", false).exitCode,
                  0);
        mIso = ReadWhole(mWork + "/disc.iso");
        // Twelve raw 2352-byte sectors and their 96-byte sub-channels. The `i / 2352` term adds
        // the sector index, so equal offsets in different sectors differ. For example, byte 0 of
        // sector 1 is (2352*13 + 1) mod 256 = 113, not 0.
        std::vector<UCHAR> raw(12 * 2352);
        std::vector<UCHAR> sub(12 * 96);
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = static_cast<UCHAR>(i * 13 + i / 2352);
        for (size_t i = 0; i < sub.size(); ++i)
            sub[i] = static_cast<UCHAR>(i * 5);
        WriteWhole(mWork + "/audio.bin", raw);
        WriteWhole(mWork + "/audio.sub", sub);
        // Kept so the READ CD test can build its expected bytes from the same sectors.
        mRaw = raw;
        mSub = sub;
        std::filesystem::create_directories(mRoot + "/simcd");
        // The ISO drive is target 0 and the raw drive target 1, both on port 5. The asserts below
        // expect them as E and F.
        std::ofstream(mRoot + "/simcd/iso") << "port 5\ntarget 0\nimage " << mWork << "/disc.iso\n";
        std::ofstream(mRoot + "/simcd/raw") << "port 5\ntarget 1\nformat raw\nimage " << mWork
                                            << "/audio.bin\nsubchannel " << mWork << "/audio.sub\ntrack 1 audio 0\n";

        // The simulated drives' port is the machine's before the driver
        // loads; the stack takes in both ports, the driver's first.
        ASSERT_EQ(Host::StartSimulatedDrives(), STATUS_SUCCESS);
        // The driver loads after the simulated drives have taken port 5, so its port is numbered
        // apart from them.
        ASSERT_EQ(mMachine.LoadDriver(&FakeDiskMiniport::DriverEntry, u"fakedisk"), STATUS_SUCCESS);
        ASSERT_EQ(Host::StartStorageStack(false), STATUS_SUCCESS);
        ASSERT_EQ(Host::StartPeerEndpoint(), STATUS_SUCCESS);
        // Letters follow the order the stack took the ports in: the driver's disk first (D), then
        // port 5's targets 0 and 1 (E, F).
        ASSERT_EQ(Host::DriveLetterOf(mMachine.FirstPort().Number(), 0, 0, 0), 'D');
        ASSERT_EQ(Host::DriveLetterOf(5, 0, 0, 0), 'E');
        ASSERT_EQ(Host::DriveLetterOf(5, 0, 1, 0), 'F');
    }

    // Stops the services in roughly the reverse of SetUp's order.
    void TearDown() override
    {
        Host::StopPeerEndpoint();
        // A failed ASSERT in SetUp can leave the driver unloaded, so unloading is only attempted
        // when it loaded.
        if (mMachine.Loaded()) {
            EXPECT_TRUE(mMachine.UnloadDriver());
        }
        Host::StopSimulatedDrives();
        Host::StopStorageStack();
        Host::SetDeviceNoticeSink({});
    }

    // Runs a command line, with the shim preloaded when `shim` is set.
    CommandResult Tool(const std::string& command, bool shim = true)
    {
        // With `shim`, RunThroughShim prefixes `env LD_PRELOAD=<shim> QVT_ROOT=<root>`. Without
        // it, the command runs as given.
        return shim ? test::RunThroughShim(command, mRoot) : Qvt::test::RunCommand(command);
    }

    // Real clock mode, since the tools run as separate processes in real time.
    Machine mMachine{Host::EClockMode::Real};
    FakeDiskMiniport* mFake = nullptr;
    std::string mRoot;
    std::string mWork;
    std::vector<UCHAR> mDisk;
    std::vector<UCHAR> mIso;
    std::vector<UCHAR> mRaw;
    std::vector<UCHAR> mSub;
};

TEST_F(SgPeerTest, InquiryTestUnitReadyAndCapacityOfTheDiskUnit)
{
    CommandResult inq = Tool("sg_inq /dev/qvtsg/D");
    ASSERT_EQ(inq.exitCode, 0) << inq.output;
    // RMB=1 means the disk unit reports removable media.
    EXPECT_NE(inq.output.find("RMB=1"), std::string::npos) << inq.output;
    EXPECT_NE(inq.output.find("Peripheral device type: disk"), std::string::npos) << inq.output;
    EXPECT_NE(inq.output.find("FAKEVEND"), std::string::npos) << inq.output;

    // The unit attention of the medium's arrival once, then ready.
    CommandResult turs = Tool("sg_turs /dev/qvtsg/D");
    // sg3_utils exits with 6 for a unit attention. The first TEST UNIT READY after insertion
    // reports the arrival.
    EXPECT_EQ(turs.exitCode, 6) << turs.output;
    EXPECT_NE(turs.output.find("nit attention"), std::string::npos) << turs.output;
    // The attention is reported once, so a second TEST UNIT READY finds the unit ready.
    EXPECT_EQ(Tool("sg_turs /dev/qvtsg/D").exitCode, 0);

    CommandResult readcap = Tool("sg_readcap /dev/qvtsg/D");
    ASSERT_EQ(readcap.exitCode, 0) << readcap.output;
    // With the 1 MiB image: 1048576 / 512 = 2048 blocks.
    const std::string blocks = "Number of logical blocks=" + std::to_string(mDisk.size() / 512);
    EXPECT_NE(readcap.output.find(blocks), std::string::npos) << readcap.output;
    EXPECT_NE(readcap.output.find("Logical block length=512 bytes"), std::string::npos) << readcap.output;

    // With the medium gone, sg_turs exits with sg3_utils' not-ready status, 2.
    mFake->Remove(0);
    CommandResult empty = Tool("sg_turs /dev/qvtsg/D");
    EXPECT_EQ(empty.exitCode, 2) << empty.output; // not ready
}

// SYNCHRONIZE CACHE (10 and 16) makes a unit's writes durable: the unit
// takes a FLUSH and the volume's flush record says so.
TEST_F(SgPeerTest, SynchronizeCacheFlushesTheUnit)
{
    // Consumes the unit attention first, so neither sync fails with it.
    Tool("sg_turs /dev/qvtsg/D"); // the medium's unit attention
    const uint32_t before = mFake->units[0].flushes;
    // Each command, SYNCHRONIZE CACHE(10) and then (16), must reach the unit as exactly one flush.
    for (const char* command : {"sg_sync /dev/qvtsg/D", "sg_sync --16 /dev/qvtsg/D"}) {
        SCOPED_TRACE(command);
        const CommandResult sync = Tool(command);
        EXPECT_EQ(sync.exitCode, 0) << sync.output;
    }
    EXPECT_EQ(mFake->units[0].flushes, before + 2);
    // After the two commands the volume's flush record reads "DD": the letter D, twice.
    EXPECT_EQ(Qvt::Win32::ReadVolumeFlushes(), "DD");
}

TEST_F(SgPeerTest, SgDdReadsTheWholeDataFileAndWritesReadBackEqual)
{
    const std::string dump = mWork + "/dump.img";
    // With no count, sg_dd reads up to the capacity READ CAPACITY reports, so the dump must equal
    // the whole image.
    CommandResult read = Tool("sg_dd if=/dev/qvtsg/D of=" + dump + " bs=512");
    ASSERT_EQ(read.exitCode, 0) << read.output;
    EXPECT_TRUE(ReadWhole(dump) == mDisk);

    // Eight blocks of i % 251. Because 251 does not divide 512, no two blocks are equal; byte 512,
    // for instance, is 10, not 0. A block written or read at the wrong offset therefore shows up.
    std::vector<UCHAR> pattern(8 * 512);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<UCHAR>(i % 251);
    WriteWhole(mWork + "/pattern.bin", pattern);
    // seek=100 writes logical blocks 100 to 107. The read below takes the same eight blocks back
    // with skip=100 count=8.
    CommandResult write = Tool("sg_dd if=" + mWork + "/pattern.bin of=/dev/qvtsg/D bs=512 seek=100");
    ASSERT_EQ(write.exitCode, 0) << write.output;
    CommandResult back = Tool("sg_dd if=/dev/qvtsg/D of=" + mWork + "/back.bin bs=512 skip=100 count=8");
    ASSERT_EQ(back.exitCode, 0) << back.output;
    EXPECT_TRUE(ReadWhole(mWork + "/back.bin") == pattern);
}

TEST_F(SgPeerTest, EjectIsRefusedWhilePrevented)
{
    // While PREVENT MEDIUM REMOVAL is in force, START STOP UNIT with eject must fail and leave the
    // medium loaded.
    ASSERT_EQ(Tool("sg_prevent --prevent=1 /dev/qvtsg/D").exitCode, 0);
    CommandResult refused = Tool("sg_start --eject /dev/qvtsg/D");
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_TRUE(mFake->units[0].loaded);
    // Once removal is allowed, the same eject succeeds and the fake's unit is no longer loaded.
    ASSERT_EQ(Tool("sg_prevent --allow /dev/qvtsg/D").exitCode, 0);
    CommandResult ejected = Tool("sg_start --eject /dev/qvtsg/D");
    EXPECT_EQ(ejected.exitCode, 0) << ejected.output;
    EXPECT_FALSE(mFake->units[0].loaded);
}

TEST_F(SgPeerTest, SimulatedDrivesAnswerInquiryCapacityReadsAndReadCd)
{
    CommandResult inq = Tool("sg_inq /dev/qvtsg/E");
    ASSERT_EQ(inq.exitCode, 0) << inq.output;
    // The simulated drive's INQUIRY gives the CD/DVD peripheral type, which sg_inq prints as
    // cd/dvd.
    EXPECT_NE(inq.output.find("cd/dvd"), std::string::npos) << inq.output;
    Tool("sg_turs /dev/qvtsg/E"); // the medium's unit attention
    CommandResult readcap = Tool("sg_readcap /dev/qvtsg/E");
    ASSERT_EQ(readcap.exitCode, 0) << readcap.output;
    EXPECT_NE(readcap.output.find("Logical block length=2048 bytes"), std::string::npos) << readcap.output;

    // 32 blocks a transfer: the adapter takes 64 KiB at most.
    CommandResult dump = Tool("sg_dd if=/dev/qvtsg/E of=" + mWork + "/dump.iso bs=2048 bpt=32");
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    EXPECT_TRUE(ReadWhole(mWork + "/dump.iso") == mIso);
    // xorriso reads the dumped file directly, without the shim, to show the dump is a usable ISO.
    CommandResult listing = Tool("xorriso -indev " + mWork + "/dump.iso -ls /", false);
    EXPECT_NE(listing.output.find("readme.txt"), std::string::npos) << listing.output;

    // READ CD of sectors 5 and 6 with the raw sub-channel.
    Tool("sg_turs /dev/qvtsg/F");
    // READ CD (0xBE) at LBA 5 for two sectors. 0xF8 asks for the whole 2352-byte main channel and
    // 0x01 for the raw 96-byte sub-channel, so -r is 2 * (2352 + 96) = 4896.
    CommandResult readCd =
        Tool("sg_raw -r 4896 -o " + mWork + "/readcd.bin /dev/qvtsg/F be 00 00 00 00 05 00 00 02 f8 01 00");
    ASSERT_EQ(readCd.exitCode, 0) << readCd.output;
    // The drive returns each sector's main channel followed by its sub-channel, so the expected
    // bytes interleave the same way, sector by sector.
    std::vector<UCHAR> expected;
    for (size_t lba : {5, 6}) {
        expected.insert(expected.end(), mRaw.begin() + lba * 2352, mRaw.begin() + (lba + 1) * 2352);
        expected.insert(expected.end(), mSub.begin() + lba * 96, mSub.begin() + (lba + 1) * 96);
    }
    EXPECT_TRUE(ReadWhole(mWork + "/readcd.bin") == expected);
}

TEST_F(SgPeerTest, LunsConfigurationModePagesAndSenseOfASimulatedDrive)
{
    // Clears the attention so the commands below are not answered with it.
    Tool("sg_turs /dev/qvtsg/E"); // the medium's unit attention
    CommandResult luns = Tool("sg_luns /dev/qvtsg/E");
    ASSERT_EQ(luns.exitCode, 0) << luns.output;
    // sg_luns shows the single LUN 0 as sixteen hex zeros.
    EXPECT_NE(luns.output.find("0000000000000000"), std::string::npos) << luns.output;
    CommandResult configuration = Tool("sg_get_config /dev/qvtsg/E");
    ASSERT_EQ(configuration.exitCode, 0) << configuration.output;
    EXPECT_NE(configuration.output.find("Current profile: CD-ROM"), std::string::npos) << configuration.output;
    CommandResult modes = Tool("sg_modes -p 0x2a /dev/qvtsg/E");
    ASSERT_EQ(modes.exitCode, 0) << modes.output;
    EXPECT_NE(modes.output.find("MM capabilities and mechanical status"), std::string::npos) << modes.output;
    CommandResult sdparm = Tool("sdparm --page=0x2a --hex /dev/qvtsg/E");
    ASSERT_EQ(sdparm.exitCode, 0) << sdparm.output;
    // The raw page starts with its page code 0x2a followed by the page length byte 0x14.
    EXPECT_NE(sdparm.output.find("2a 14"), std::string::npos) << sdparm.output;
    CommandResult requests = Tool("sg_requests /dev/qvtsg/E");
    // REQUEST SENSE succeeds once the attention has been consumed.
    EXPECT_EQ(requests.exitCode, 0) << requests.output;
}

TEST_F(SgPeerTest, TheShimAnswersTheSgRequestsOfAProgram)
{
    // The probe prints "name value" lines for the sg requests it makes against E. /dev/qvtsg/Q
    // names a letter with no unit, so stat and open on it fail with ENOENT.
    CommandResult probe = Tool(QVT_SGPROBE_PATH " /dev/qvtsg/E /dev/qvtsg/Q");
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    std::map<std::string, long> answers;
    std::istringstream lines(probe.output);
    std::string name;
    long value;
    // Reads pairs until extraction fails, so a line the probe adds or drops shows up in the map
    // comparison.
    while (lines >> name >> value)
        answers[name] = value;
    // Major 21 and minor letter-minus-'A' (E gives 4) make the node look like Linux sg. Host 5 is
    // the port number, and type 5 is the CD/DVD peripheral type. The IDLUN word carries the host
    // in its top byte, so with target, LUN and channel all 0 it is 5 << 24. CDB lengths of 0 and
    // 17 are refused with EINVAL.
    const std::map<std::string, long> expected = {
        {"stat_chr", 1}, {"stat_major", 21}, {"stat_minor", 'E' - 'A'}, {"stat_absent_errno", ENOENT},
        {"open_absent_errno", ENOENT}, {"open_errno", 0}, {"fstat_major", 21}, {"version_errno", 0},
        {"version", 30536}, {"scsi_id_errno", 0}, {"scsi_id_host", 5}, {"scsi_id_target", 0},
        {"scsi_id_type", 5}, {"idlun_errno", 0}, {"idlun", 5 << 24}, {"bus_errno", 0}, {"bus", 5},
        {"set_reserved_errno", 0}, {"reserved", 65536}, {"timeout", 500}, {"emulated", 0},
        {"unknown_errno", ENOTTY}, {"bad_interface_errno", EINVAL}, {"cdb0_errno", EINVAL},
        {"cdb17_errno", EINVAL}, {"inquiry_errno", 0}, {"inquiry_resid", 0}, {"inquiry_type", 5},
        {"close_errno", 0}};
    EXPECT_EQ(answers, expected) << probe.output;
}

// Run again as a child with the shim preloaded into this very program, the
// one that runs the endpoint: its own open and ioctl reach the unit.
TEST_F(SgPeerTest, TheShimWorksPreloadedIntoTheProgramThatRunsTheEndpoint)
{
    // The first run relaunches this test binary as a child with the shim preloaded. The child,
    // seeing the variable set, takes the path below.
    if (std::getenv("QVT_SGPEER_PRELOADED") == nullptr) {
        // /proc/<pid>/exe reruns this very binary, and the filter limits it to this one test.
        // verify_asan_link_order=0 lets ASan accept a library preloaded ahead of its runtime.
        CommandResult child = Tool("env LD_PRELOAD=" QVT_SGSHIM_PATH
                                " ASAN_OPTIONS=verify_asan_link_order=0 QVT_SGPEER_PRELOADED=1 "
                                "/proc/" + std::to_string(::getpid()) + "/exe "
                                "--gtest_filter=SgPeerTest.TheShimWorksPreloadedIntoTheProgramThatRunsTheEndpoint",
                                false);
        EXPECT_EQ(child.exitCode, 0) << child.output;
        // A filter that matches nothing also exits 0, so the child must also report exactly one
        // passed test.
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
        return;
    }
    // In the child, SetUp has already started the endpoint in this same process, and the preloaded
    // shim catches this open.
    const int fd = ::open("/dev/qvtsg/D", O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // INQUIRY with an allocation length of 36 bytes.
    unsigned char cdb[6] = {0x12, 0, 0, 0, 36, 0};
    unsigned char inquiry[36] = {};
    unsigned char sense[32] = {};
    sg_io_hdr_t header{};
    // sg's v3 interface expects interface_id 'S'.
    header.interface_id = 'S';
    header.cmd_len = sizeof cdb;
    header.cmdp = cdb;
    header.dxfer_direction = SG_DXFER_FROM_DEV;
    header.dxferp = inquiry;
    header.dxfer_len = sizeof inquiry;
    header.sbp = sense;
    header.mx_sb_len = sizeof sense;
    header.timeout = 5000;
    ASSERT_EQ(::ioctl(fd, SG_IO, &header), 0) << std::strerror(errno);
    EXPECT_EQ(header.status, 0);
    // Bytes 8 to 15 of standard INQUIRY data hold the vendor identification.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 8), 8), "FAKEVEND");
    EXPECT_EQ(::close(fd), 0);
}

// Connects to the endpoint's Unix socket. The path plus its terminating NUL must fit sun_path. A
// failed connect is flagged through EXPECT, but the descriptor is still returned.
int ConnectToEndpoint()
{
    const std::string path = Host::PeerSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Sends a frame and reads the reply's payload; false when the endpoint
// closed the connection instead.
bool Ask(int fd, const std::vector<uint8_t>& frame, std::vector<uint8_t>& reply)
{
    // MSG_NOSIGNAL turns a peer that has already closed into a short send instead of a SIGPIPE
    // that would end the test binary.
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        return false;
    uint8_t head[SgPeer::kHeaderSize];
    // MSG_WAITALL waits for the whole header. A connection the endpoint closed gives a short
    // count, which counts as closed.
    if (::recv(fd, head, sizeof head, MSG_WAITALL) != static_cast<ssize_t>(sizeof head))
        return false;
    SgPeer::SHeader header;
    if (!SgPeer::DecodeHeader(head, header))
        return false;
    reply.resize(header.length);
    // An empty payload needs no second read.
    return header.length == 0 ||
           ::recv(fd, reply.data(), reply.size(), MSG_WAITALL) == static_cast<ssize_t>(reply.size());
}

// The declared length is passed apart from the payload, so a frame can claim more bytes than it
// carries. The header's third field is always 7.
std::vector<uint8_t> Frame(SgPeer::EOp op, const std::vector<uint8_t>& payload, uint32_t length)
{
    std::vector<uint8_t> frame(SgPeer::kHeaderSize);
    SgPeer::EncodeHeader(frame.data(), {op, length, 7});
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

TEST_F(SgPeerTest, ABadFrameClosesOnlyItsOwnConnection)
{
    const int good = ConnectToEndpoint();
    std::vector<uint8_t> reply;
    // List takes no payload. The reply describes the three units D, E and F; the third is the
    // CD/DVD drive F, type 5.
    ASSERT_TRUE(Ask(good, Frame(SgPeer::EOp::List, {}, 0), reply));
    std::vector<SgPeer::SUnit> units;
    ASSERT_TRUE(SgPeer::DecodeUnits(reply, units));
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].letter, 'D');
    EXPECT_EQ(units[2].type, 5);

    std::vector<std::vector<uint8_t>> bad;
    bad.push_back(std::vector<uint8_t>(16, 0xEE));                               // no magic
    // Declares one byte over the payload limit but sends no payload.
    bad.push_back(Frame(SgPeer::EOp::List, {}, SgPeer::kMaximumPayload + 1));    // too long
    // A Command frame whose 8-byte payload is shorter than any encoded command.
    bad.push_back(Frame(SgPeer::EOp::Command, std::vector<uint8_t>(8), 8));      // short command
    SgPeer::SCommand command;
    command.letter = 'D';
    // A correctly encoded command that names a 17-byte CDB.
    command.cdbLength = 17;
    const std::vector<uint8_t> encoded = SgPeer::EncodeCommand(command);
    bad.push_back(Frame(SgPeer::EOp::Command, encoded, static_cast<uint32_t>(encoded.size()))); // CDB of 17
    // Each bad frame goes on its own connection. Ask returning false shows the endpoint closed
    // that connection instead of answering.
    for (const std::vector<uint8_t>& frame : bad) {
        const int fd = ConnectToEndpoint();
        EXPECT_FALSE(Ask(fd, frame, reply));
        ::close(fd);
    }
    // The good connection still works; a command reaches the unit.
    command.cdbLength = 6;
    command.cdb[0] = 0x12;
    command.cdb[4] = 36;
    command.direction = SgPeer::EDirection::FromDevice;
    command.dataLength = 36;
    const std::vector<uint8_t> inquiry = SgPeer::EncodeCommand(command);
    ASSERT_TRUE(Ask(good, Frame(SgPeer::EOp::Command, inquiry, static_cast<uint32_t>(inquiry.size())), reply));
    SgPeer::SAnswer answer;
    ASSERT_TRUE(SgPeer::DecodeAnswer(reply, answer));
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.data.size(), 36u);
    ::close(good);
}

} // namespace
} // namespace Nt
