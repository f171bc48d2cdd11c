// The ASPI layer over the storage stand-in itself: the drive letters of
// simulated CD drives described in the state root, and of a real drive whose
// sg node is a file the test answers for. Every request goes through the
// layer's kernel routines (the drive path opened, a control request sent).
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/SgClassDevice.h"
#include "Platform/Kernel/SgDrives.h"
#include "Platform/Kernel/Storage/SimulatedDrives.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/UserMemory.h"
#include "Platform/Kernel/ZwFile.h"
#include "Platform/Kernel/tests/Machine.h"
#include "QvtDriver/QvtDriverNT/AspiLayerNT.h"
#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/DriverParts.h"
#include "QvtDriver/QvtDriverNT/ImpersonationContext.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "QvtDriver/QvtDriverNT/PlatformFactoryNT.h"
#include "QvtDriver/QvtDriverNT/tests/AspiBlocks.h"
#include "Shared/DriverAPI/AspiSrb.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The layer as the driver makes it.
using CSystemLayer = CQvtAspiLayerNT;

// Each test describes or probes drives, starts the stack with Start, and drives the layer only
// through ASPI blocks passed by token.
class AspiStorageTest : public testing::Test {
protected:
    // The factories are created in this order and destroyed in reverse in TearDown.
    void SetUp() override
    {
        ASSERT_EQ(CCommonImpFactoryNT::CreateInstance(), CErrorState());
        SQvtDriverParts parts;
        parts.newPlatformFactory = &NewPlatformFactoryNT;
        SetDriverParts(parts);
        ASSERT_EQ(CQvtPlatformFactory::CreateInstance(), CErrorState());
        ASSERT_EQ(CQvtMapperFacade::CreateInstance(), CErrorState());
        mSimcd = StateRootPath() + "/simcd";
        std::filesystem::create_directories(mSimcd);
        mImage = StateRootPath() + "/disc.iso";
        // 32 sectors of 2048 bytes in which byte i holds the sector index plus i, truncated, so
        // each sector's pattern differs. For example, byte 5 * 2048 holds 5 + 10240, which
        // truncates to 5.
        Bytes image(2048 * 32);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i / 2048 + i);
        std::ofstream(mImage, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                      static_cast<std::streamsize>(image.size()));
        mImageBytes = image;
        Nt::Host::SetDeviceNoticeSink([](bool, Nt::ULONG, Nt::USHORT) {});
    }
    void TearDown() override
    {
        // The layer goes first, so it gives up what it holds before the storage stack and drives
        // it uses are stopped.
        mLayer.reset();
        Nt::Host::StopStorageStack();
        Nt::Host::StopSimulatedDrives();
        Nt::Host::StopSgDrives();
        Nt::Host::SetSgIoctl(nullptr);
        Nt::Host::SetDeviceNoticeSink({});
        CQvtMapperFacade::DestroyInstance();
        CQvtPlatformFactory::DestroyInstance();
        SetDriverParts({});
        CCommonImpFactoryNT::DestroyInstance();
    }

    // Writes one drive description as key/value lines into the simcd directory the simulated
    // drives read at start.
    void Describe(const std::string& name, int port, int target, int alignment)
    {
        std::ofstream(mSimcd + "/" + name) << "port " << port << "\ntarget " << target << "\nimage " << mImage
                                           << "\nalignment " << alignment << "\n";
    }
    // The layer is built only after the stack and the drives are up, so its construction sees
    // them.
    void Start()
    {
        ASSERT_EQ(Nt::Host::StartStorageStack(false), Nt::STATUS_SUCCESS);
        ASSERT_EQ(Nt::Host::StartSimulatedDrives(), Nt::STATUS_SUCCESS);
        mLayer = std::make_unique<CSystemLayer>();
        ASSERT_TRUE(mLayer->IsntError());
    }

    uint32_t Register(void* address, Nt::ULONG length) { return mBuffers.Register(address, length); }
    // Registers the block, makes the table current for the layer's user-buffer access, then
    // empties the table, which also drops any data buffers registered through Register for this
    // request. Returns the block's status byte.
    uint8_t Send(Bytes& block)
    {
        const uint32_t token = mBuffers.Register(block.data(), static_cast<Nt::ULONG>(block.size()));
        Nt::Host::CUserBufferScope scope(&mBuffers);
        EXPECT_EQ(mLayer->ExecuteAspiRequest(token), CErrorState());
        mBuffers = {};
        return block[AspiSrbHeader::kStatus];
    }
    // Takes the block by value so freshly built blocks can be passed directly.
    uint8_t Status(Bytes block) { return Send(block); }

    Nt::test::Machine mMachine{Nt::Host::EClockMode::Real};
    std::string mSimcd;
    std::string mImage;
    Bytes mImageBytes;
    std::unique_ptr<CSystemLayer> mLayer;
    Nt::Host::CUserBufferTable mBuffers;
};

TEST_F(AspiStorageTest, ASimulatedDriveOnPortTwoIsServedThroughItsLetter)
{
    Describe("reader", 2, 1, 0);
    Start();
    // The drive letter must have been assigned to the drive described on port 2, target 1.
    const char letter = Nt::Host::DriveLetterOf(2, 0, 1, 0);
    ASSERT_NE(letter, 0);

    Bytes inquiry = HaInquiry(0);
    ASSERT_EQ(Send(inquiry), SS_COMP);
    // Three adapters are counted, yet only adapter 2 has a device at target 1.
    EXPECT_EQ(inquiry[AspiHaInquiry::kAdapterCount], 3);
    EXPECT_EQ(Status(DeviceType(0, 1)), SS_NO_DEVICE);
    EXPECT_EQ(Status(DeviceType(1, 1)), SS_NO_DEVICE);
    EXPECT_EQ(Status(DeviceType(2, 1)), SS_COMP);

    Bytes disk(AspiDiskInfo::kSize, 0);
    disk[AspiSrbHeader::kCommand] = SC_GET_DISK_INFO;
    disk[AspiSrbHeader::kAdapter] = 2;
    disk[AspiDiskInfo::kTarget] = 1;
    ASSERT_EQ(Send(disk), SS_COMP);
    // The drive info is the letter's distance from 'A': drive 'D' gives 3.
    EXPECT_EQ(disk[AspiDiskInfo::kDriveInfo], letter - 'A');

    // The medium's arrival is told once; then READ(10) of sector 5.
    Status(Exec(2, 1, SRB_DIR_IN, {0, 0, 0, 0, 0, 0}, 0, 0));
    alignas(16) std::array<uint8_t, 2048> sector{};
    // READ(10) with logical block 5 in CDB bytes 2 to 5 and a transfer of one sector in bytes 7
    // and 8.
    Bytes read = Exec(2, 1, SRB_DIR_IN, {0x28, 0, 0, 0, 0, 5, 0, 0, 1, 0}, Register(sector.data(), 2048), 2048);
    ASSERT_EQ(Send(read), SS_COMP);
    // After completion the buffer length holds the bytes actually transferred.
    EXPECT_EQ(LoadLE32(read.data() + AspiExecScsi::kBufferLength), 2048u);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), mImageBytes.begin() + 5 * 2048));

    // CHECK CONDITION with its sense, and a time-out.
    Nt::Host::AnswerNextCommand(2, 1, Nt::SRB_STATUS_ERROR, 0x05, 0x24, 0x00);
    // The same read now receives the scripted error instead of data.
    Bytes failing = Exec(2, 1, SRB_DIR_IN, {0x28, 0, 0, 0, 0, 5, 0, 0, 1, 0}, Register(sector.data(), 2048), 2048);
    ASSERT_EQ(Send(failing), SS_ERR);
    EXPECT_EQ(failing[AspiExecScsi::kTargetStatus], 2);
    // The layer reports 14 sense bytes; byte 2 holds the sense key and byte 12 the additional
    // sense code, as the scripted answer gave them.
    EXPECT_EQ(failing[AspiExecScsi::kSenseLength], 14);
    EXPECT_EQ(failing[AspiExecScsi::kSenseArea + 2], 0x05);
    EXPECT_EQ(failing[AspiExecScsi::kSenseArea + 12], 0x24);
    Nt::Host::AnswerNextCommand(2, 1, Nt::SRB_STATUS_TIMEOUT);
    EXPECT_EQ(Status(Exec(2, 1, SRB_DIR_IN, {0, 0, 0, 0, 0, 0}, 0, 0)), SS_TIMEOUT);
}

TEST_F(AspiStorageTest, TheDrivePathKeptOpenYieldsToALockAndADismountOfItsVolume)
{
    Describe("reader", 2, 1, 0);
    Start();
    const char letter = Nt::Host::DriveLetterOf(2, 0, 1, 0);
    ASSERT_NE(letter, 0);
    ASSERT_EQ(Status(HaInquiry(0)), SS_COMP);
    Status(Exec(2, 1, SRB_DIR_IN, {0, 0, 0, 0, 0, 0}, 0, 0)); // the medium's arrival is told
    alignas(16) std::array<uint8_t, 2048> sector{};
    const auto read = [&] {
        sector.fill(0);
        Bytes block = Exec(2, 1, SRB_DIR_IN, {0x28, 0, 0, 0, 0, 5, 0, 0, 1, 0}, Register(sector.data(), 2048), 2048);
        return Send(block) == SS_COMP && std::equal(sector.begin(), sector.end(), mImageBytes.begin() + 5 * 2048);
    };
    ASSERT_TRUE(read());

    // The layer's open reads no data: another open locks the volume, and
    // dismounts it, which ends the layer's open; its next request reaches
    // the drive through a new one, locked or not.
    const std::u16string name = u"\\??\\" + std::u16string(1, static_cast<char16_t>(letter)) + u":";
    Nt::PFILE_OBJECT volume = nullptr;
    // A second, system-process open with read and write data access, separate from the layer's own
    // open of the drive path.
    ASSERT_EQ(Nt::Host::OpenDevice(name.c_str(), Nt::FILE_READ_DATA | Nt::FILE_WRITE_DATA, Nt::kSystemProcessId,
                                   &volume),
              Nt::STATUS_SUCCESS);
    const auto control = [&](Nt::ULONG code) {
        Nt::ULONG returned = 0;
        return Nt::Host::DeviceIoControl(volume, code, nullptr, 0, nullptr, 0, &returned, nullptr, Nt::KernelMode);
    };
    EXPECT_EQ(control(Nt::FSCTL_LOCK_VOLUME), Nt::STATUS_SUCCESS);
    EXPECT_EQ(control(Nt::FSCTL_DISMOUNT_VOLUME), Nt::STATUS_SUCCESS);
    // A read succeeds after the dismount that ended the layer's open, while the volume is still
    // locked.
    EXPECT_TRUE(read());
    EXPECT_EQ(control(Nt::FSCTL_UNLOCK_VOLUME), Nt::STATUS_SUCCESS);
    Nt::Host::CloseDevice(volume);
    // A read still succeeds once the lock is dropped and the other open is closed.
    EXPECT_TRUE(read());
}

TEST_F(AspiStorageTest, TheDrivesAlignmentMaskTurnsAwayMisalignedBuffers)
{
    Describe("aligned", 1, 0, 511);
    Start();
    ASSERT_EQ(Status(HaInquiry(0)), SS_COMP);
    Bytes inquiry = HaInquiry(1);
    ASSERT_EQ(Send(inquiry), SS_COMP);
    // Adapter 1 is the one described with mask 511.
    EXPECT_EQ(inquiry[AspiHaInquiry::kUnique], 2); // 511 takes two bytes
    alignas(512) std::array<uint8_t, 4096> data{};
    // An 8-byte offset from a 512-aligned buffer has bits inside mask 511 set, so the layer
    // refuses it before sending.
    EXPECT_EQ(Status(Exec(1, 0, SRB_DIR_IN, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Register(data.data() + 8, 2048), 2048)),
              SS_BUFFER_ALIGN);
}

TEST_F(AspiStorageTest, ASecondRequestWhileADriveHoldsOneIsTurnedAway)
{
    Describe("slow", 0, 3, 0);
    Start();
    ASSERT_EQ(Status(HaInquiry(0)), SS_COMP);
    Status(Exec(0, 3, SRB_DIR_IN, {0, 0, 0, 0, 0, 0}, 0, 0)); // the medium's arrival
    // The next command on port 0, target 3 stays inside the drive until it is released.
    Nt::Host::HoldNextCommand(0, 3);
    Bytes held = Exec(0, 3, SRB_DIR_IN, {0, 0, 0, 0, 0, 0}, 0, 0);
    std::atomic<bool> done{false};
    // Retries until the drive is no longer busy, because the main thread's own probes can make the
    // layer answer SS_ASPI_IS_BUSY.
    std::thread first([&] {
        // Sent again while the test's own probe keeps it out.
        do {
            Nt::Host::CUserBufferTable table;
            const uint32_t token = table.Register(held.data(), static_cast<Nt::ULONG>(held.size()));
            Nt::Host::CUserBufferScope scope(&table);
            EXPECT_EQ(mLayer->ExecuteAspiRequest(token), CErrorState());
        } while (held[AspiSrbHeader::kStatus] == SS_ASPI_IS_BUSY);
        done = true;
    });
    // The held request is inside the layer once a second one is turned away.
    uint8_t status = SS_COMP;
    // Up to 2000 probes 1 ms apart; a busy answer shows the held request is inside the layer.
    for (int i = 0; i < 2000 && status != SS_ASPI_IS_BUSY; ++i) {
        status = Status(DeviceType(0, 3));
        if (status != SS_ASPI_IS_BUSY)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(status, SS_ASPI_IS_BUSY);
    // The held request has not finished before the release.
    EXPECT_FALSE(done);
    Nt::Host::ReleaseHeldCommand(0, 3);
    first.join();
    EXPECT_EQ(held[AspiSrbHeader::kStatus], SS_COMP);
}

// A real drive: its node a file, its SG ioctls answered here.
std::atomic<unsigned> gRealCommands{0};

// SG_GET_SCSI_ID reports host 1, id 2 and type 5; any other ioctl except SG_IO fails with ENOTTY.
int AnswerAsRealDrive(int, unsigned long request, void* argument)
{
    if (request == SG_GET_SCSI_ID) {
        auto* id = static_cast<sg_scsi_id*>(argument);
        std::memset(id, 0, sizeof(*id));
        id->host_no = 1;
        id->scsi_id = 2;
        id->scsi_type = 5;
        return 0;
    }
    if (request != SG_IO) {
        errno = ENOTTY;
        return -1;
    }
    auto* header = static_cast<sg_io_hdr*>(argument);
    const uint8_t opcode = header->cmdp[0];
    // Only commands other than INQUIRY are counted, so the layer's own probes leave gRealCommands
    // unchanged.
    if (opcode != 0x12)
        ++gRealCommands;
    if (opcode == 0x12 && header->dxfer_len >= 36) {
        auto* data = static_cast<uint8_t*>(header->dxferp);
        std::memset(data, 0, header->dxfer_len);
        data[0] = 5;
        std::memcpy(data + 8, "REALDRV ", 8);
        // resid reports the part of a longer buffer left unfilled: 36 of 96 bytes leaves 60.
        header->resid = static_cast<int>(header->dxfer_len - 36);
    } else if (opcode == 0x00) {
        header->status = 2;
        const uint8_t sense[18] = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0};
        std::memcpy(header->sbp, sense, sizeof sense);
        header->sb_len_wr = sizeof sense;
    }
    return 0;
}

TEST_F(AspiStorageTest, ARealDriveIsListedForThoseItsNodeAdmits)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take another identity";
    // Others may traverse the state root but not list it; the node itself is opened only by uid
    // 12345, through mode 0600.
    ASSERT_EQ(::chmod(StateRootPath().c_str(), 0711), 0);
    const std::string node = StateRootPath() + "/sg0";
    std::ofstream(node).put('\0');
    ASSERT_EQ(::chown(node.c_str(), 12345, 12345), 0);
    ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
    Nt::Host::SetSgIoctl(&AnswerAsRealDrive);
    gRealCommands = 0;
    // Probing the single node must yield exactly one drive.
    ASSERT_EQ(Nt::Host::StartSgDrives(Nt::Host::ProbeSgDrives({node})), 1u);
    Start();

    // The owner sees the drive on its Linux host's port and reaches it.
    const Nt::ULONG owner = Nt::Host::CreateProcess({12345, 12345, {}});
    const Nt::ULONG stranger = Nt::Host::CreateProcess({23456, 23456, {}});
    {
        Nt::Host::CProcessScope sender(owner);
        Bytes inquiry = HaInquiry(0);
        ASSERT_EQ(Send(inquiry), SS_COMP);
        // The listed adapters reach up to the drive's host number 1.
        EXPECT_EQ(inquiry[AspiHaInquiry::kAdapterCount], 2);
        inquiry = HaInquiry(1);
        ASSERT_EQ(Send(inquiry), SS_COMP);
        EXPECT_EQ(inquiry[AspiHaInquiry::kUnique], 1); // no sysfs mask: 15
        alignas(16) std::array<uint8_t, 36> answer{};
        Bytes ask = Exec(1, 2, SRB_DIR_IN, {0x12, 0, 0, 0, 36, 0}, Register(answer.data(), 36), 36);
        ASSERT_EQ(Send(ask), SS_COMP);
        EXPECT_EQ(std::memcmp(answer.data() + 8, "REALDRV ", 8), 0);
        Bytes ready = Exec(1, 2, SRB_DIR_IN, {0, 0, 0, 0, 0, 0}, 0, 0);
        ASSERT_EQ(Send(ready), SS_ERR);
        EXPECT_EQ(ready[AspiExecScsi::kTargetStatus], 2);
        EXPECT_EQ(ready[AspiExecScsi::kSenseArea + 12], 0x3A);
    }
    // Only the TEST UNIT READY reached the node; the INQUIRY is not counted.
    EXPECT_EQ(gRealCommands, 1u);
    // A stranger's rescan does not list it, and the node never opens for it.
    {
        Nt::Host::CProcessScope sender(stranger);
        EXPECT_EQ(Status(HaInquiry(0)), SS_NO_ADAPTERS);
        // Without a listing the stranger's adapter 1 does not exist, so nothing is sent to the
        // node.
        EXPECT_EQ(Status(Exec(1, 2, SRB_DIR_IN, {0, 0, 0, 0, 0, 0}, 0, 0)), SS_INVALID_HA);
    }
    EXPECT_EQ(gRealCommands, 1u);
    Nt::Host::SetSgIoctl(nullptr);
    Nt::Host::ExitProcess(owner);
    Nt::Host::ExitProcess(stranger);
}

// A real drive whose every command but INQUIRY ends as the test sets: the
// ioctl's errno, or the host status of an SG_IO that returned.
std::atomic<int> gSgError{0};
std::atomic<unsigned short> gSgHostStatus{0};

int AnswerWithOutcome(int fd, unsigned long request, void* argument)
{
    // Only non-INQUIRY SG_IO commands take the scripted outcome, so identification and INQUIRY
    // still answer as a real drive.
    if (request == SG_IO && static_cast<sg_io_hdr*>(argument)->cmdp[0] != 0x12) {
        // A nonzero errno takes precedence; when it is zero, the host status of a returned SG_IO
        // decides.
        if (const int error = gSgError.load()) {
            errno = error;
            return -1;
        }
        static_cast<sg_io_hdr*>(argument)->host_status = gSgHostStatus.load();
        return 0;
    }
    return AnswerAsRealDrive(fd, request, argument);
}

TEST_F(AspiStorageTest, EachSgIoOutcomeReachesTheCallerAsItsAspiStatus)
{
    struct SCase {
        int error;
        unsigned short hostStatus;
        uint8_t status;
        uint8_t targetStatus; // 0x77: as the caller left it
    };
    // Each case pairs an errno or a host status with the ASPI status and target status the layer
    // must produce.
    const SCase cases[] = {
        {ENODEV, 0, SS_NO_DEVICE, 0x77},
        {ENXIO, 0, SS_NO_DEVICE, 0x77},
        {EINVAL, 0, SS_INVALID_SRB, 0x77},
        {EFAULT, 0, SS_INVALID_SRB, 0x77},
        {ENOMEM, 0, SS_INSUFFICIENT_RESOURCES, 0x77},
        {0, 0x03, SS_TIMEOUT, 0x77},   // DID_TIME_OUT
        {0, 0x01, SS_NO_DEVICE, 0x77}, // DID_NO_CONNECT
        {0, 0x04, SS_NO_DEVICE, 0x77}, // DID_BAD_TARGET
        {0, 0x07, SS_ERR, 0x22},       // DID_ERROR
        {0, 0x02, SS_ERR, 0x22},       // DID_BUS_BUSY
        {EIO, 0, SS_ERR, 0x22},
        {0, 0x00, SS_COMP, 0},
    };
    const std::string node = StateRootPath() + "/sg0";
    std::ofstream(node).put('\0');
    Nt::Host::SetSgIoctl(&AnswerWithOutcome);
    ASSERT_EQ(Nt::Host::StartSgDrives(Nt::Host::ProbeSgDrives({node})), 1u);
    Start();
    ASSERT_EQ(Status(HaInquiry(0)), SS_COMP);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.error);
        SCOPED_TRACE(c.hostStatus);
        gSgError = c.error;
        gSgHostStatus = c.hostStatus;
        Bytes block = Exec(1, 2, SRB_DIR_IN, {0, 0, 0, 0, 0, 0}, 0, 0);
        // The sentinel shows which outcomes leave the target status as the caller set it.
        block[AspiExecScsi::kTargetStatus] = 0x77;
        ASSERT_EQ(Send(block), c.status);
        EXPECT_EQ(block[AspiExecScsi::kTargetStatus], c.targetStatus);
    }
    // The globals outlive the test, so they are reset for any later test using AnswerWithOutcome.
    gSgError = 0;
    gSgHostStatus = 0;
}

} // namespace
} // namespace Qvt::test
