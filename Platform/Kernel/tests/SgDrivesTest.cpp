// Real optical drives over SG_IO, without a drive: the nodes are files in the
// test's state root, and a stand-in for the SG ioctls answers for them as a
// CD drive's sg node would. The configured node list, the probe (address,
// type, sysfs mask), the pass-through's request and decoded answer, and the
// table from SG_IO outcomes to NT statuses; and the drive's letter, whose
// requests go to the node.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/SgClassDevice.h"
#include "Platform/Kernel/SgDrives.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/UserMemory.h"
#include "TestSupport/TestSupport.h"

namespace Nt::Host {
namespace {

// What the stand-in answers for each node, by path.
struct SFakeNode {
    // Returned byte for byte for SG_GET_SCSI_ID.
    sg_scsi_id id{};
    // SG_IO: -1 with this errno, or the answer below.
    int error = 0;
    unsigned short hostStatus = 0;
    unsigned char scsiStatus = 0;
    std::vector<unsigned char> sense;
    // Copied into the caller's buffer for reads, up to dxfer_len bytes.
    std::vector<unsigned char> data; // copied to the data buffer for reads
    // Handed back unchanged as the SG residue. With a 32-byte buffer, 28 means 4 bytes were
    // transferred.
    int resid = 0;
    // What the last SG_IO asked.
    sg_io_hdr seen{};
    std::vector<unsigned char> cdb;
    std::vector<unsigned char> written;
    // Counts every ioctl on the node, SG_GET_SCSI_ID included. Tests compare it before and after
    // to prove a request never reached the node.
    unsigned calls = 0;
};

std::mutex gMutex;
std::map<std::string, SFakeNode>* gNodes = nullptr;

// Resolves a descriptor to the path it was opened under through its /proc/self/fd link. A node's
// map key must equal this resolved path. On failure it returns an empty string, which matches no
// node.
std::string PathOf(int fd)
{
    char path[4096];
    // readlink writes no terminator, so the returned length is used as the string's size.
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path));
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// An unknown path or request gets ENOTTY. SG_GET_SCSI_ID copies the id. SG_IO records the request,
// fails with the scripted errno if one is set, and otherwise fills in the answer.
int FakeIoctl(int fd, unsigned long request, void* argument)
{
    std::lock_guard lock(gMutex);
    auto found = gNodes->find(PathOf(fd));
    if (found == gNodes->end()) {
        errno = ENOTTY;
        return -1;
    }
    SFakeNode& node = found->second;
    ++node.calls;
    if (request == SG_GET_SCSI_ID) {
        std::memcpy(argument, &node.id, sizeof(node.id));
        return 0;
    }
    if (request != SG_IO) {
        errno = ENOTTY;
        return -1;
    }
    auto* header = static_cast<sg_io_hdr*>(argument);
    node.seen = *header;
    node.cdb.assign(header->cmdp, header->cmdp + header->cmd_len);
    if (header->dxfer_direction == SG_DXFER_TO_DEV)
        node.written.assign(static_cast<unsigned char*>(header->dxferp),
                            static_cast<unsigned char*>(header->dxferp) + header->dxfer_len);
    if (node.error != 0) {
        errno = node.error;
        return -1;
    }
    if (header->dxfer_direction == SG_DXFER_FROM_DEV)
        std::copy_n(node.data.begin(), std::min<size_t>(node.data.size(), header->dxfer_len),
                    static_cast<unsigned char*>(header->dxferp));
    header->host_status = node.hostStatus;
    header->status = node.scsiStatus;
    // The status shifted right by one, as sg reports it in masked_status: for example, 2 becomes
    // 1.
    header->masked_status = node.scsiStatus >> 1;
    // The sense is cut to the caller's room: 40 scripted bytes with mx_sb_len 32 give 32.
    header->sb_len_wr = static_cast<unsigned char>(std::min<size_t>(node.sense.size(), header->mx_sb_len));
    std::copy_n(node.sense.begin(), header->sb_len_wr, static_cast<unsigned char*>(header->sbp));
    header->resid = node.resid;
    return 0;
}

// Builds the address and SCSI peripheral type that probing reads. Type 5 is a CD/DVD device and
// type 0 a direct-access disk.
sg_scsi_id ScsiId(int host, int channel, int target, int lun, int type)
{
    sg_scsi_id id{};
    id.host_no = host;
    id.channel = channel;
    id.scsi_id = target;
    id.lun = lun;
    id.scsi_type = type;
    return id;
}

class SgDrivesTest : public testing::Test {
protected:
    void SetUp() override
    {
        gNodes = &mNodes;
        SetSgIoctl(&FakeIoctl);
    }
    void TearDown() override
    {
        SetSgIoctl(nullptr);
        gNodes = nullptr;
    }

    // A node file in the state root that the stand-in answers for.
    std::string Node(const std::string& name, sg_scsi_id id)
    {
        // Writes a one-byte file so the node exists and can be opened, then registers its id under
        // the same path string.
        const std::string path = Qvt::test::StateRootPath() + "/" + name;
        std::ofstream(path).put('\0');
        mNodes[path].id = id;
        return path;
    }
    // operator[] adds a blank node if the path is new, so a misspelt path yields an empty answer
    // rather than an error.
    SFakeNode& Fake(const std::string& path) { return mNodes[path]; }

    std::map<std::string, SFakeNode> mNodes;
};

TEST_F(SgDrivesTest, TheConfigurationNamesTheNodes)
{
    const std::vector<std::string> defaults = ConfiguredSgNodes();
    // Without a configuration file the list is /dev/sg0 to /dev/sg31.
    ASSERT_EQ(defaults.size(), 32u);
    EXPECT_EQ(defaults.front(), "/dev/sg0");
    EXPECT_EQ(defaults.back(), "/dev/sg31");

    const std::string config = Qvt::test::StateRootPath() + "/config";
    std::filesystem::create_directories(config);
    // Text after # is ignored, as are blank lines and surrounding spaces, so two nodes remain.
    std::ofstream(config + "/optical-drives") << "# the burner\n/dev/sg4\n\n  /dev/sg9  # the reader\n";
    EXPECT_EQ(ConfiguredSgNodes(), (std::vector<std::string>{"/dev/sg4", "/dev/sg9"}));
    // An empty file gives an empty list, not the defaults.
    std::ofstream(config + "/optical-drives", std::ios::trunc) << "";
    EXPECT_TRUE(ConfiguredSgNodes().empty());
}

TEST_F(SgDrivesTest, ProbingKeepsTheCdDrivesWithTheirAddressesAndMasks)
{
    const std::string cd = Node("sg3", ScsiId(4, 0, 1, 0, 5));
    const std::string disk = Node("sg4", ScsiId(4, 0, 2, 0, 0));
    const std::string second = Node("sg5", ScsiId(6, 1, 0, 2, 5));
    // Host 300 is among the nodes the probe drops.
    const std::string wide = Node("sg6", ScsiId(300, 0, 0, 0, 5));
    const std::string missing = Qvt::test::StateRootPath() + "/sg7";

    // sysfs gives the first drive's queue alignment.
    const std::string sysfs = Qvt::test::StateRootPath() + "/sys";
    // The alignment is read from dma_alignment in the queue directory of the node's block device
    // under sysfs. "511\n" gives 511.
    const std::string queue = sysfs + "/class/scsi_generic/sg3/device/block/sr0/queue";
    std::filesystem::create_directories(queue);
    std::ofstream(queue + "/dma_alignment") << "511\n";

    // Only type-5 nodes are kept, in the order given. The disk, the missing file and host 300 are
    // dropped. The second drive has no sysfs entry, so its mask is empty.
    const std::vector<SSgDrive> drives = ProbeSgDrives({cd, disk, missing, second, wide}, sysfs);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].node, cd);
    EXPECT_EQ(drives[0].port, 4);
    EXPECT_EQ(drives[0].pathId, 0);
    EXPECT_EQ(drives[0].targetId, 1);
    EXPECT_EQ(drives[0].lun, 0);
    EXPECT_EQ(drives[0].alignmentMask, 511u);
    EXPECT_EQ(drives[1].node, second);
    EXPECT_EQ(drives[1].port, 6);
    EXPECT_EQ(drives[1].pathId, 1);
    EXPECT_EQ(drives[1].lun, 2);
    EXPECT_EQ(drives[1].alignmentMask, std::nullopt);
}

TEST_F(SgDrivesTest, APassThroughIsOneSgIoAndItsAnswerDecoded)
{
    const std::string path = Node("sg3", ScsiId(4, 0, 1, 0, 5));
    const SSgDrive drive = ProbeSgDrives({path}).at(0);
    SFakeNode& node = Fake(path);
    node.data = {'Q', 'V', 'T', '!'};
    node.resid = 28;

    const UCHAR inquiry[6] = {0x12, 0, 0, 0, 32, 0};
    unsigned char buffer[32] = {};
    // Four data bytes with residue 28 in a 32-byte buffer give transferred 4. The request is one
    // SG_IO: interface 'S', from-device, 32 bytes, a 4000 timeout and 32 bytes of room for sense.
    SSgOutcome outcome = SgPassThrough(drive, {inquiry, 6, ESgDirection::In, buffer, sizeof(buffer)});
    EXPECT_EQ(outcome.status, STATUS_SUCCESS);
    EXPECT_EQ(outcome.scsiStatus, 0);
    EXPECT_EQ(outcome.transferred, 4u);
    EXPECT_EQ(outcome.senseLength, 0);
    EXPECT_EQ(std::memcmp(buffer, "QVT!", 4), 0);
    EXPECT_EQ(node.seen.interface_id, 'S');
    EXPECT_EQ(node.seen.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(node.seen.dxfer_len, 32u);
    EXPECT_EQ(node.seen.timeout, 4000u);
    EXPECT_EQ(node.seen.mx_sb_len, 32);
    EXPECT_EQ(node.cdb, (std::vector<unsigned char>{0x12, 0, 0, 0, 32, 0}));

    // CHECK CONDITION: the status and the sense come back.
    node.scsiStatus = 2;
    node.sense = std::vector<unsigned char>(40, 0x71);
    node.resid = 0;
    const UCHAR read[10] = {0x28, 0, 0, 0, 0, 9, 0, 0, 1, 0};
    outcome = SgPassThrough(drive, {read, 10, ESgDirection::In, buffer, sizeof(buffer)});
    EXPECT_EQ(outcome.status, STATUS_SUCCESS);
    EXPECT_EQ(outcome.scsiStatus, 2);
    EXPECT_EQ(outcome.senseLength, 32);
    EXPECT_EQ(outcome.sense[31], 0x71);

    // Data out, and no data.
    node.scsiStatus = 0;
    node.sense.clear();
    unsigned char page[16] = {1, 2, 3};
    const UCHAR select[10] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 16, 0};
    outcome = SgPassThrough(drive, {select, 10, ESgDirection::Out, page, sizeof(page)});
    EXPECT_EQ(outcome.status, STATUS_SUCCESS);
    EXPECT_EQ(node.seen.dxfer_direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(node.written, std::vector<unsigned char>(page, page + 16));
    const UCHAR start[6] = {0x1B, 1, 0, 0, 2, 0};
    // No buffer and no length make the transfer SG_DXFER_NONE, whatever direction was named.
    outcome = SgPassThrough(drive, {start, 6, ESgDirection::In, nullptr, 0});
    EXPECT_EQ(outcome.status, STATUS_SUCCESS);
    EXPECT_EQ(node.seen.dxfer_direction, SG_DXFER_NONE);
    EXPECT_EQ(node.seen.dxfer_len, 0u);

    // CDB lengths outside 6 to 16 never reach the node.
    const unsigned calls = node.calls;
    // Both 17 and 5 fall outside 6 to 16. The call count does not change.
    const UCHAR longCdb[17] = {};
    EXPECT_EQ(SgPassThrough(drive, {longCdb, 17, ESgDirection::None, nullptr, 0}).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SgPassThrough(drive, {longCdb, 5, ESgDirection::None, nullptr, 0}).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(node.calls, calls);
}

TEST_F(SgDrivesTest, SgIoOutcomeTable)
{
    struct SCase {
        int error;
        unsigned short hostStatus;
        NTSTATUS status;
    };
    const SCase cases[] = {
        {ENODEV, 0, STATUS_NO_SUCH_DEVICE},
        {ENXIO, 0, STATUS_NO_SUCH_DEVICE},
        {EINVAL, 0, STATUS_INVALID_PARAMETER},
        {EFAULT, 0, STATUS_INVALID_PARAMETER},
        {ENOMEM, 0, STATUS_INSUFFICIENT_RESOURCES},
        {0, 0x03, STATUS_IO_TIMEOUT},           // DID_TIME_OUT
        {0, 0x01, STATUS_DEVICE_DOES_NOT_EXIST}, // DID_NO_CONNECT
        {0, 0x04, STATUS_DEVICE_DOES_NOT_EXIST}, // DID_BAD_TARGET
        {0, 0x07, STATUS_UNSUCCESSFUL},          // DID_ERROR
        {0, 0x02, STATUS_UNSUCCESSFUL},          // DID_BUS_BUSY
        {0, 0x00, STATUS_SUCCESS},
    };
    const std::string path = Node("sg3", ScsiId(4, 0, 1, 0, 5));
    const SSgDrive drive = ProbeSgDrives({path}).at(0);
    const UCHAR cdb[6] = {0x00, 0, 0, 0, 0, 0};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.error);
        SCOPED_TRACE(c.hostStatus);
        sg_io_hdr header{};
        header.host_status = c.hostStatus;
        EXPECT_EQ(StatusOfSgIo(c.error, header), c.status);
        Fake(path).error = c.error;
        Fake(path).hostStatus = c.hostStatus;
        EXPECT_EQ(SgPassThrough(drive, {cdb, 6, ESgDirection::None, nullptr, 0}).status, c.status);
    }
    // A node that has gone since the probe.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(SgPassThrough(drive, {cdb, 6, ESgDirection::None, nullptr, 0}).status, STATUS_NO_SUCH_DEVICE);
}

// A real drive behind the letter R:, opened as the System process.
class SgClassDeviceTest : public SgDrivesTest {
protected:
    void SetUp() override
    {
        SgDrivesTest::SetUp();
        mPath = Node("sg3", ScsiId(4, 0, 1, 0, 5));
        mDriver = CreateDriverObject(u"QvtSgCd");
        CSgClassDevice::ServeWith(mDriver);
    }
    void TearDown() override
    {
        if (mFile != nullptr)
            CloseDevice(mFile);
        if (mDevice)
            mDevice->Leave();
        DeleteDriverObject(mDriver);
        SgDrivesTest::TearDown();
    }

    // The given mask replaces whatever the probe read. The letter is opened read-write as System.
    void Arrive(std::optional<ULONG> mask)
    {
        SSgDrive drive = ProbeSgDrives({mPath}).at(0);
        drive.alignmentMask = mask;
        mDevice = std::make_unique<CSgClassDevice>(drive, 'R');
        ASSERT_EQ(mDevice->Arrive(mDriver, 9), STATUS_SUCCESS);
        ASSERT_EQ(OpenDevice(u"\\??\\R:", GENERIC_READ | GENERIC_WRITE, kSystemProcessId, &mFile), STATUS_SUCCESS);
    }
    // Passes the buffer table, so a user-mode DataBuffer is looked up among the registered
    // buffers. KernelMode takes addresses as they are.
    NTSTATUS Control(ULONG code, void* input, ULONG inputLength, void* output, ULONG outputLength,
                     KPROCESSOR_MODE mode = UserMode)
    {
        ULONG returned = 0;
        return DeviceIoControl(mFile, code, input, inputLength, output, outputLength, &returned, &mBuffers, mode);
    }

    // The request followed by room for 32 sense bytes. SenseInfoOffset counts from the start of
    // this record.
    struct SPassThrough {
        SCSI_PASS_THROUGH_DIRECT request;
        UCHAR sense[32];
    };
    // Each call replaces the buffer table, so a DataBuffer from an earlier record no longer
    // resolves. DataBuffer holds the registered token, not the host pointer.
    SPassThrough Record(std::initializer_list<UCHAR> cdb, UCHAR dataIn, void* data, ULONG length)
    {
        SPassThrough pt{};
        pt.request.Length = sizeof(pt.request);
        pt.request.CdbLength = static_cast<UCHAR>(cdb.size());
        pt.request.SenseInfoLength = 32;
        pt.request.DataIn = dataIn;
        pt.request.DataTransferLength = length;
        pt.request.TimeOutValue = 4;
        // The data is a buffer the request names, as a sender registers it.
        mBuffers = CUserBufferTable();
        pt.request.DataBuffer = data != nullptr ? UserAddress(mBuffers.Register(data, length)) : nullptr;
        pt.request.SenseInfoOffset = offsetof(SPassThrough, sense);
        std::copy(cdb.begin(), cdb.end(), pt.request.Cdb);
        return pt;
    }

    std::string mPath;
    PDRIVER_OBJECT mDriver = nullptr;
    std::unique_ptr<CSgClassDevice> mDevice;
    PFILE_OBJECT mFile = nullptr;
    CUserBufferTable mBuffers;
};

TEST_F(SgClassDeviceTest, TheLetterAnswersTheDrivesAddressAndSysfsMask)
{
    Arrive(511);
    SCSI_ADDRESS address{};
    // The port number is the drive's host (4) and the target is its SCSI id (1). Both mask queries
    // return the mask given to Arrive.
    ASSERT_EQ(Control(IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address), STATUS_SUCCESS);
    EXPECT_EQ(address.Length, sizeof address);
    EXPECT_EQ(address.PortNumber, 4);
    EXPECT_EQ(address.TargetId, 1);
    IO_SCSI_CAPABILITIES capabilities{};
    ASSERT_EQ(Control(IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &capabilities, sizeof capabilities), STATUS_SUCCESS);
    EXPECT_EQ(capabilities.AlignmentMask, 511u);
    STORAGE_PROPERTY_QUERY query{StorageAdapterProperty, PropertyStandardQuery, {0}};
    STORAGE_ADAPTER_DESCRIPTOR descriptor{};
    ASSERT_EQ(Control(IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor, sizeof descriptor),
              STATUS_SUCCESS);
    EXPECT_EQ(descriptor.AlignmentMask, 511u);
}

// With no mask, neither IOCTL_SCSI_GET_CAPABILITIES nor the adapter property query is answered.
TEST_F(SgClassDeviceTest, WithoutASysfsMaskBothMaskQueriesFail)
{
    Arrive(std::nullopt);
    IO_SCSI_CAPABILITIES capabilities{};
    EXPECT_EQ(Control(IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &capabilities, sizeof capabilities),
              STATUS_INVALID_DEVICE_REQUEST);
    STORAGE_PROPERTY_QUERY query{StorageAdapterProperty, PropertyStandardQuery, {0}};
    STORAGE_ADAPTER_DESCRIPTOR descriptor{};
    EXPECT_EQ(Control(IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor, sizeof descriptor),
              STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(SgClassDeviceTest, DirectPassThroughGoesToTheNode)
{
    Arrive(0);
    SFakeNode& node = Fake(mPath);
    node.data = {0x05, 0x80, 0x05};
    // A residue of 33 out of 36 writes DataTransferLength back as 3. A good status returns no
    // sense.
    node.resid = 33;
    UCHAR answer[36] = {};
    SPassThrough pt = Record({0x12, 0, 0, 0, 36, 0}, SCSI_IOCTL_DATA_IN, answer, sizeof answer);
    ASSERT_EQ(Control(IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof pt, &pt, sizeof pt), STATUS_SUCCESS);
    EXPECT_EQ(pt.request.ScsiStatus, 0);
    EXPECT_EQ(pt.request.DataTransferLength, 3u);
    EXPECT_EQ(pt.request.SenseInfoLength, 0);
    EXPECT_EQ(answer[0], 0x05);
    EXPECT_EQ(node.seen.dxfer_direction, SG_DXFER_FROM_DEV);

    node.scsiStatus = 2;
    node.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0};
    node.resid = 0;
    // The caller allows 8 sense bytes, so 8 of the 14 are copied. pt.sense[2] is the sense key.
    pt = Record({0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, SCSI_IOCTL_DATA_IN, answer, 12);
    pt.request.SenseInfoLength = 8;
    ASSERT_EQ(Control(IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof pt, &pt, sizeof pt), STATUS_SUCCESS);
    EXPECT_EQ(pt.request.ScsiStatus, 2);
    EXPECT_EQ(pt.request.SenseInfoLength, 8);
    EXPECT_EQ(pt.sense[2], 0x05);

    // The delivery's failures are the request's status.
    node.error = ENODEV;
    pt = Record({0x00, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0);
    EXPECT_EQ(Control(IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof pt, &pt, sizeof pt), STATUS_NO_SUCH_DEVICE);
    node.error = 0;
    node.hostStatus = 0x03;
    EXPECT_EQ(Control(IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof pt, &pt, sizeof pt), STATUS_IO_TIMEOUT);
    node.hostStatus = 0;

    // Records the node never sees.
    const unsigned calls = node.calls;
    // An empty CDB, a data-in length without a buffer, and sense that would start at the record's
    // end (32 bytes past it) are all refused before SG_IO.
    pt = Record({}, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0);
    EXPECT_EQ(Control(IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof pt, &pt, sizeof pt), STATUS_INVALID_PARAMETER);
    pt = Record({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SCSI_IOCTL_DATA_IN, nullptr, 2048);
    EXPECT_EQ(Control(IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof pt, &pt, sizeof pt), STATUS_INVALID_PARAMETER);
    pt = Record({0x00, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0);
    pt.request.SenseInfoOffset = sizeof pt;
    EXPECT_EQ(Control(IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof pt, &pt, sizeof pt), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(node.calls, calls);
}

// A sender's data address reaches the node only as the buffer it
// registered: an address it did not register, or a range past its buffer's
// end, fails before the node is asked, whatever the address is.
TEST_F(SgClassDeviceTest, ASendersDataAddressResolvesInItsBuffersOrFails)
{
    Arrive(0);
    SFakeNode& node = Fake(mPath);
    node.data = std::vector<unsigned char>(64, 0x5A);
    UCHAR answer[64] = {};
    const unsigned calls = node.calls;
    struct SCase {
        const char* what;
        PVOID address;
        ULONG length;
    };
    SPassThrough pt = Record({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SCSI_IOCTL_DATA_IN, answer, sizeof answer);
    // The token Record registered for answer, kept to put back after the failing cases.
    const PVOID registered = pt.request.DataBuffer;
    // The host's real address is ordinary memory in this process but is not in the table. A length
    // one byte too long reaches past the registered range.
    const SCase cases[] = {
        {"the host's own address", answer, sizeof answer},
        {"a token nobody registered", UserAddress(0x00070000), sizeof answer},
        {"past the buffer's end", registered, sizeof answer + 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        pt.request.DataBuffer = c.address;
        pt.request.DataTransferLength = c.length;
        EXPECT_EQ(Control(IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof pt, &pt, sizeof pt), STATUS_ACCESS_VIOLATION);
    }
    EXPECT_EQ(node.calls, calls);
    // No case touched the node or the buffer.
    EXPECT_EQ(answer[0], 0);

    // Its own buffer takes the drive's answer; a kernel caller's address is
    // its own memory.
    pt.request.DataBuffer = registered;
    pt.request.DataTransferLength = sizeof answer;
    ASSERT_EQ(Control(IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof pt, &pt, sizeof pt), STATUS_SUCCESS);
    EXPECT_EQ(answer[63], 0x5A);
    // The token resolves to the host buffer itself, which the node receives as dxferp.
    EXPECT_EQ(node.seen.dxferp, answer);
    UCHAR kernels[64] = {};
    pt.request.DataBuffer = kernels;
    ASSERT_EQ(Control(IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof pt, &pt, sizeof pt, KernelMode), STATUS_SUCCESS);
    EXPECT_EQ(kernels[0], 0x5A);
}

TEST_F(SgClassDeviceTest, GeometryAndEjectThroughTheNode)
{
    Arrive(0);
    SFakeNode& node = Fake(mPath);
    // A READ CAPACITY(10) answer: last block 0x112F and block length 0x800. That gives 2048-byte
    // sectors and 0x1130 cylinders, the last block plus one.
    node.data = {0, 0, 0x11, 0x2F, 0, 0, 0x08, 0};
    DISK_GEOMETRY geometry{};
    ASSERT_EQ(Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry), STATUS_SUCCESS);
    EXPECT_EQ(geometry.BytesPerSector, 2048u);
    EXPECT_EQ(geometry.Cylinders.QuadPart, 0x1130);
    EXPECT_EQ(node.cdb[0], 0x25);

    ASSERT_EQ(Control(IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    // Eject sends START STOP UNIT with the load/eject bit set and start cleared.
    EXPECT_EQ(node.cdb, (std::vector<unsigned char>{0x1B, 0, 0, 0, 2, 0}));
    node.scsiStatus = 2;
    // Sense key 2 with additional sense code 0x3A maps to NO_MEDIA. Key 5 with code 0x53 and
    // qualifier 0x02 maps to DEVICE_BUSY.
    node.sense = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0};
    EXPECT_EQ(Control(IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0), STATUS_NO_MEDIA_IN_DEVICE);
    node.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x53, 0x02};
    EXPECT_EQ(Control(IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0), STATUS_DEVICE_BUSY);
}

TEST_F(SgClassDeviceTest, AGoneNodeCannotBeOpened)
{
    Arrive(0);
    ASSERT_EQ(::unlink(mPath.c_str()), 0);
    PFILE_OBJECT file = nullptr;
    // Opening the letter opens the node, so once the file is gone the open fails.
    EXPECT_EQ(OpenDevice(u"\\??\\R:", GENERIC_READ, kSystemProcessId, &file), STATUS_NO_SUCH_DEVICE);
}

TEST_F(SgDrivesTest, AtTheHostsStartTheDrivesTakeTheFirstLettersAndPortNumbers)
{
    const std::vector<SSgDrive> drives =
        ProbeSgDrives({Node("sg1", ScsiId(2, 0, 0, 0, 5)), Node("sg2", ScsiId(5, 0, 3, 0, 5))});
    // The drives take D: and E: in the order probed, and no further letter is made.
    ASSERT_EQ(StartSgDrives(drives), 2u);
    EXPECT_NE(FindDevice(u"\\??\\D:"), nullptr);
    EXPECT_NE(FindDevice(u"\\??\\E:"), nullptr);
    EXPECT_EQ(FindDevice(u"\\??\\F:"), nullptr);
    // The host's own ports come after the drives' hosts.
    EXPECT_EQ(IoGetConfigurationInformation()->ScsiPortCount, 6u);

    PFILE_OBJECT file = nullptr;
    ASSERT_EQ(OpenDevice(u"\\??\\E:", GENERIC_READ, kSystemProcessId, &file), STATUS_SUCCESS);
    SCSI_ADDRESS address{};
    ULONG returned = 0;
    ASSERT_EQ(DeviceIoControl(file, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, &returned),
              STATUS_SUCCESS);
    // E: is the second drive, with host 5 and target 3.
    EXPECT_EQ(address.PortNumber, 5);
    EXPECT_EQ(address.TargetId, 3);
    CloseDevice(file);

    // Stopping removes the drives' letters.
    StopSgDrives();
    EXPECT_EQ(FindDevice(u"\\??\\D:"), nullptr);
}

} // namespace
} // namespace Nt::Host
