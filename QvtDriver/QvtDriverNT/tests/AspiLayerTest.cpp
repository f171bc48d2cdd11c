// The ASPI layer over a scripted storage stack: the adapter table and its
// rescan, the four commands and their statuses, the pass-through's sense,
// data and alignment rules, the busy rule, request blocks of any length, the
// unit operations and the change event.
#include <sys/eventfd.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Kernel/KernelObject.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/UserEvent.h"
#include "Platform/Kernel/UserMemory.h"
#include "QvtDriver/QvtDriverNT/DriverParts.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "QvtDriver/QvtDriverNT/PlatformFactoryNT.h"
#include "QvtDriver/QvtDriverNT/tests/AspiBlocks.h"
#include "QvtDriver/QvtDriverNT/tests/AspiStorageFake.h"
#include "QvtDriver/QvtDriverNT/tests/DriverTestSupport.h"
#include "Shared/DriverAPI/AspiSrb.h"

namespace Qvt::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Fills in the length field with the structure's size, then port, path, target and LUN, in that
// order.
Nt::SCSI_ADDRESS Address(uint8_t port, uint8_t path, uint8_t target, uint8_t lun = 0)
{
    return {sizeof(Nt::SCSI_ADDRESS), port, path, target, lun};
}

// The capabilities mask defaults to 0. Passing nullopt leaves the capabilities unanswered, which
// the mask test uses to reach the property and then the default.
SFakeDrive CdDrive(Nt::SCSI_ADDRESS address, std::optional<uint32_t> mask = 0)
{
    SFakeDrive drive;
    drive.address = address;
    drive.capabilitiesMask = mask;
    return drive;
}

class AspiLayerTest : public DriverTest {
protected:
    // The NT platform factory is set as a driver part before the factory instance is created. The
    // fake layer is made last and released first in TearDown, the reverse order.
    void SetUp() override
    {
        DriverTest::SetUp();
        SQvtDriverParts parts;
        parts.newPlatformFactory = &NewPlatformFactoryNT;
        SetDriverParts(parts);
        ASSERT_EQ(CQvtPlatformFactory::CreateInstance(), CErrorState());
        ASSERT_EQ(CQvtMapperFacade::CreateInstance(), CErrorState());
        mLayer = std::make_unique<CFakeStorageLayer>();
        ASSERT_TRUE(mLayer->IsntError());
    }
    void TearDown() override
    {
        mLayer.reset();
        CQvtMapperFacade::DestroyInstance();
        CQvtPlatformFactory::DestroyInstance();
        SetDriverParts({});
        DriverTest::TearDown();
    }

    // A buffer of this request's sender.
    uint32_t Register(void* address, Nt::ULONG length) { return mBuffers.Register(address, length); }

    // Sends the block's first `registered` bytes (all by default) as the
    // request block, with the buffers registered so far; their table is
    // then spent.
    CErrorState Send(Bytes& block, size_t registered = SIZE_MAX)
    {
        // The block is registered after any data buffers, so its token follows theirs. The
        // registered length is clipped to the vector, so registering fewer bytes than the vector
        // holds tests short blocks with guard bytes behind them.
        const uint32_t token = mBuffers.Register(block.data(), static_cast<Nt::ULONG>(std::min(registered, block.size())));
        // For the length of the call, the scope makes this table the buffers of the current
        // sender.
        Nt::Host::CUserBufferScope scope(&mBuffers);
        const CErrorState result = mLayer->ExecuteAspiRequest(token);
        // The table is emptied, so a token from one request cannot be used by the next.
        mBuffers = {};
        return result;
    }
    // Takes the block by value and answers only its status byte. Send itself must succeed, because
    // ASPI failures are reported in the status byte, not as an error.
    uint8_t Status(Bytes block)
    {
        EXPECT_EQ(Send(block), CErrorState());
        return block[AspiSrbHeader::kStatus];
    }
    // Rescans through an inquiry of adapter 0.
    uint8_t Rescan() { return Status(HaInquiry(0)); }

    std::unique_ptr<CFakeStorageLayer> mLayer;
    Nt::Host::CUserBufferTable mBuffers;
};

// Ports 0 and 1 carry no drive but still count, so one drive on port 2 gives adapters 0 to 2 and
// adapter 3 is invalid.
TEST_F(AspiLayerTest, OneDriveOnPortTwoGivesThreeAdaptersOfWhichTwoAreEmpty)
{
    mLayer->drives['E'] = CdDrive(Address(2, 0, 1));
    Bytes inquiry = HaInquiry(0);
    ASSERT_EQ(Send(inquiry), CErrorState());
    EXPECT_EQ(inquiry[AspiSrbHeader::kStatus], SS_COMP);
    EXPECT_EQ(inquiry[AspiHaInquiry::kAdapterCount], 3);

    EXPECT_EQ(Status(DeviceType(0, 1)), SS_NO_DEVICE);
    EXPECT_EQ(Status(DeviceType(1, 1)), SS_NO_DEVICE);
    EXPECT_EQ(Status(DeviceType(2, 0)), SS_NO_DEVICE);
    EXPECT_EQ(Status(DeviceType(3, 1)), SS_INVALID_HA);
    EXPECT_EQ(Status(HaInquiry(3)), SS_INVALID_HA);
    EXPECT_EQ(Status(HaInquiry(1)), SS_COMP);

    Bytes type = DeviceType(2, 1);
    ASSERT_EQ(Send(type), CErrorState());
    EXPECT_EQ(type[AspiSrbHeader::kStatus], SS_COMP);
    // The CD drive reports device type 5.
    EXPECT_EQ(type[AspiDeviceType::kDeviceType], 5);

    Bytes disk = DiskInfo(2, 1);
    ASSERT_EQ(Send(disk), CErrorState());
    EXPECT_EQ(disk[AspiSrbHeader::kStatus], SS_COMP);
    EXPECT_EQ(disk[AspiDiskInfo::kDriveFlags], 2);
    // The drive-info byte holds the letter's offset from 'A', here 4 for 'E'.
    EXPECT_EQ(disk[AspiDiskInfo::kDriveInfo], 'E' - 'A');
    EXPECT_EQ(disk[AspiDiskInfo::kHeads], 0);
    EXPECT_EQ(disk[AspiDiskInfo::kSectors], 0);
}

TEST_F(AspiLayerTest, WithoutCdDrivesAdapterZeroAnswersNoAdapters)
{
    // With no drive at all, adapter 0 answers no adapters and adapter 1 is invalid.
    EXPECT_EQ(Rescan(), SS_NO_ADAPTERS);
    EXPECT_EQ(Status(HaInquiry(1)), SS_INVALID_HA);

    // A disk, a drive that fails its INQUIRY and a drive on path 1 that is
    // a CD drive: only the last is listed, and cannot be reached.
    mLayer->drives['D'] = CdDrive(Address(0, 0, 0));
    mLayer->drives['D'].inquiryType = 0;
    mLayer->drives['F'] = CdDrive(Address(1, 0, 0));
    mLayer->drives['F'].respond = [](const SFakeCommand&) { return SFakeAnswer{Nt::STATUS_IO_DEVICE_ERROR, 0, 0, {}}; };
    mLayer->drives['F'].inquiryType = 0x25; // qualifier bits set, type 5
    // The rescan still completes even though no drive so far is a reachable CD drive.
    EXPECT_EQ(Rescan(), SS_COMP);
    mLayer->drives.erase('F');
    mLayer->drives['G'] = CdDrive(Address(0, 1, 0));
    Bytes inquiry = HaInquiry(0);
    ASSERT_EQ(Send(inquiry), CErrorState());
    EXPECT_EQ(inquiry[AspiSrbHeader::kStatus], SS_COMP);
    // G alone makes one adapter on port 0; D shares that port but is not a CD drive.
    EXPECT_EQ(inquiry[AspiHaInquiry::kAdapterCount], 1);
    EXPECT_EQ(Status(DeviceType(0, 0)), SS_NO_DEVICE);

    // Every drive gone: the next rescan empties the table.
    mLayer->drives.clear();
    EXPECT_EQ(Rescan(), SS_NO_ADAPTERS);
    EXPECT_EQ(Status(DeviceType(0, 0)), SS_INVALID_HA);
}

TEST_F(AspiLayerTest, ADriveBehindTwoLettersIsListedOnceUnderTheFirst)
{
    // H and K share an address, so K is dropped and only H is listed; L, at target 4, is listed
    // separately.
    mLayer->drives['H'] = CdDrive(Address(0, 0, 3));
    mLayer->drives['K'] = CdDrive(Address(0, 0, 3));
    mLayer->drives['L'] = CdDrive(Address(0, 0, 4));
    ASSERT_EQ(Rescan(), SS_COMP);
    Bytes disk = DiskInfo(0, 3);
    ASSERT_EQ(Send(disk), CErrorState());
    // 'H' - 'A' is 7, the first of the two letters.
    EXPECT_EQ(disk[AspiDiskInfo::kDriveInfo], 'H' - 'A');
    disk = DiskInfo(0, 4);
    ASSERT_EQ(Send(disk), CErrorState());
    EXPECT_EQ(disk[AspiDiskInfo::kDriveInfo], 'L' - 'A');
}

// The whole answer of an adapter inquiry, for the adapter's largest mask.
TEST_F(AspiLayerTest, AdapterInquiryGoldenBytes)
{
    struct SCase {
        uint32_t mask;
        uint8_t maskBytes;
    };
    // Each case clears the drives and rebuilds both of them, so no mask carries over from an
    // earlier case.
    for (const SCase& c : {SCase{0, 0}, SCase{15, 1}, SCase{255, 1}, SCase{256, 2}, SCase{0x10000, 3}}) {
        SCOPED_TRACE(c.mask);
        mLayer->drives.clear();
        mLayer->drives['D'] = CdDrive(Address(0, 0, 0), 0);
        mLayer->drives['E'] = CdDrive(Address(0, 0, 1), c.mask);
        Bytes inquiry = HaInquiry(0);
        // The identifier is the caller's own and stays.
        std::fill(inquiry.begin() + AspiHaInquiry::kIdentifier, inquiry.begin() + AspiHaInquiry::kUnique, 0xA5);
        // Bytes 58 and 59, set by the caller, must come back as they were, just like the
        // identifier.
        inquiry[58] = 0x5A;
        inquiry[59] = 0x5B;
        ASSERT_EQ(Send(inquiry), CErrorState());

        // Every byte not set below must come back as zero.
        Bytes expected(AspiHaInquiry::kSize, 0);
        expected[0] = SC_HA_INQUIRY;
        expected[1] = SS_COMP;
        expected[8] = 1;
        expected[9] = 7;
        const char manager[] = "LtASPI for Winnt";
        std::copy(manager, manager + 16, expected.begin() + 10);
        std::fill(expected.begin() + 26, expected.begin() + 42, 0xA5);
        expected[42] = c.maskBytes;
        expected[45] = 32;
        expected[48] = 0x01; // 0x10000, little-endian
        expected[58] = 0x5A;
        expected[59] = 0x5B;
        EXPECT_EQ(inquiry, expected);
    }
}

TEST_F(AspiLayerTest, TheMaskComesFromCapabilitiesElseThePropertyElseFifteen)
{
    struct SCase {
        std::optional<uint32_t> capabilities;
        std::optional<uint32_t> property;
        uint8_t maskBytes;
    };
    // A capabilities answer wins even when the property is 0. With no capabilities, a property of
    // 0x1FF takes two bytes and a property of 0 takes none; with neither answer, the default 15
    // takes one byte.
    for (const SCase& c : {SCase{0x1FF, 0, 2}, SCase{std::nullopt, 0x1FF, 2}, SCase{std::nullopt, 0, 0},
                           SCase{std::nullopt, std::nullopt, 1}}) {
        mLayer->drives.clear();
        mLayer->drives['D'] = CdDrive(Address(0, 0, 0), c.capabilities);
        mLayer->drives['D'].propertyMask = c.property;
        Bytes inquiry = HaInquiry(0);
        ASSERT_EQ(Send(inquiry), CErrorState());
        ASSERT_EQ(inquiry[AspiSrbHeader::kStatus], SS_COMP);
        EXPECT_EQ(inquiry[AspiHaInquiry::kUnique], c.maskBytes);
    }
    // Without either answer the default mask of 15 refuses a buffer at an
    // odd address.
    alignas(16) std::array<uint8_t, 64> data{};
    // data is 16-byte aligned, so data + 4 has 4 in its low bits; under mask 15 that address is
    // refused.
    const uint32_t token = Register(data.data() + 4, 16);
    EXPECT_EQ(Status(Exec(0, 0, SRB_DIR_IN, {0x12, 0, 0, 0, 16, 0}, token, 16)), SS_BUFFER_ALIGN);
}

TEST_F(AspiLayerTest, PassThroughReturnsDataAndTheTransferredLength)
{
    mLayer->drives['D'] = CdDrive(Address(0, 0, 2));
    SFakeCommand seen;
    // Records each command the drive receives; it writes data only for data-in commands.
    mLayer->drives['D'].respond = [&](const SFakeCommand& command) {
        seen = command;
        if (command.dataIn == Nt::SCSI_IOCTL_DATA_IN && command.data != nullptr)
            std::memcpy(command.data, "TOC!", 4);
        return SFakeAnswer{Nt::STATUS_SUCCESS, 0, 4, {}};
    };
    ASSERT_EQ(Rescan(), SS_COMP);

    alignas(16) std::array<uint8_t, 32> data{};
    const uint32_t token = Register(data.data(), data.size());
    Bytes exec = Exec(0, 2, SRB_DIR_IN, {0x43, 0, 0, 0, 0, 0, 0, 0, 32, 0}, token, 32);
    ASSERT_EQ(Send(exec), CErrorState());
    EXPECT_EQ(exec[AspiSrbHeader::kStatus], SS_COMP);
    EXPECT_EQ(exec[AspiExecScsi::kTargetStatus], 0);
    // The buffer-length field is rewritten to the 4 bytes actually moved, not the 32 that were
    // asked for.
    EXPECT_EQ(LoadLE32(exec.data() + AspiExecScsi::kBufferLength), 4u);
    EXPECT_EQ(std::memcmp(data.data(), "TOC!", 4), 0);
    EXPECT_EQ(seen.cdb, (Bytes{0x43, 0, 0, 0, 0, 0, 0, 0, 32, 0}));
    EXPECT_EQ(seen.length, 32u);
    // 14 is the sense length that Exec puts in by default.
    EXPECT_EQ(seen.senseRoom, 14);

    // The direction by the flags; a request without data maps nothing.
    struct SCase {
        uint8_t flags;
        uint8_t dataIn;
    };
    for (const SCase& c : {SCase{SRB_DIR_IN, Nt::SCSI_IOCTL_DATA_IN}, SCase{SRB_DIR_OUT, Nt::SCSI_IOCTL_DATA_OUT},
                           SCase{SRB_DIR_IN | SRB_DIR_OUT, Nt::SCSI_IOCTL_DATA_IN},
                           SCase{SRB_EVENT_NOTIFY, Nt::SCSI_IOCTL_DATA_UNSPECIFIED}}) {
        // With token 0 and length 0 there is nothing to map, so the drive sees a null buffer. Both
        // direction bits set give data-in, and the event-notify flag alone gives unspecified.
        EXPECT_EQ(Status(Exec(0, 2, c.flags, {0x1B, 1, 0, 0, 2, 0}, 0, 0)), SS_COMP);
        EXPECT_EQ(seen.dataIn, c.dataIn);
        EXPECT_EQ(seen.data, nullptr);
    }
}

TEST_F(AspiLayerTest, CheckConditionGivesTheSenseTheBlockHasRoomFor)
{
    mLayer->drives['D'] = CdDrive(Address(0, 0, 0));
    Bytes sense(18, 0);
    for (size_t i = 0; i < sense.size(); ++i)
        sense[i] = static_cast<uint8_t>(0x70 + i);
    // Every command answers target status 2 with the 18 sense bytes from above.
    mLayer->drives['D'].respond = [&](const SFakeCommand&) { return SFakeAnswer{Nt::STATUS_SUCCESS, 2, 0, sense}; };
    ASSERT_EQ(Rescan(), SS_COMP);

    struct SCase {
        uint32_t blockLength; // registered
        uint8_t senseLength;  // asked for
        uint8_t copied;
    };
    // The copied count is the smallest of the length asked for, the 18 bytes available and the
    // room left in the registered block after the sense area. A block of 80 leaves 16 bytes and
    // one of 64 leaves none, so the sense area starts at offset 64.
    for (const SCase& c : {SCase{80, 32, 16}, SCase{80, 14, 14}, SCase{96, 32, 18}, SCase{200, 255, 18},
                           SCase{64, 32, 0}, SCase{80, 0, 0}}) {
        SCOPED_TRACE(c.blockLength);
        SCOPED_TRACE(c.senseLength);
        Bytes block = Exec(0, 0, SRB_DIR_IN, {0x00, 0, 0, 0, 0, 0}, 0, 0, c.senseLength);
        // Cuts the block to the registered length, then extends it with guard bytes that must stay
        // untouched.
        block.resize(std::min<size_t>(block.size(), c.blockLength));
        block.resize(c.blockLength + 16, 0xEE); // guard bytes past the registered block
        // 0xCC marks the sense room, so bytes that were not copied can be seen unchanged.
        std::fill(block.begin() + AspiExecScsi::kSenseArea, block.begin() + c.blockLength, 0xCC);
        ASSERT_EQ(Send(block, c.blockLength), CErrorState());
        EXPECT_EQ(block[AspiSrbHeader::kStatus], SS_ERR);
        EXPECT_EQ(block[AspiExecScsi::kTargetStatus], 2);
        // The sense-length field is rewritten to the number of bytes actually copied.
        EXPECT_EQ(block[AspiExecScsi::kSenseLength], c.copied);
        EXPECT_TRUE(std::equal(sense.begin(), sense.begin() + c.copied, block.begin() + AspiExecScsi::kSenseArea));
        for (size_t i = AspiExecScsi::kSenseArea + c.copied; i < c.blockLength; ++i)
            EXPECT_EQ(block[i], 0xCC) << i;
        for (size_t i = c.blockLength; i < block.size(); ++i)
            ASSERT_EQ(block[i], 0xEE) << "written past the block at " << i;
    }
}

TEST_F(AspiLayerTest, UnsentPassThroughStatusTable)
{
    struct SCase {
        Nt::NTSTATUS status;
        uint8_t aspiStatus;
        uint8_t targetStatus; // as left
    };
    // When the system could not send the command, most failures map to their own ASPI status and
    // leave the target status alone; the last two become SS_ERR and overwrite it.
    const SCase cases[] = {
        {Nt::STATUS_TIMEOUT, SS_TIMEOUT, 0x77},
        {Nt::STATUS_IO_TIMEOUT, SS_TIMEOUT, 0x77},
        {Nt::STATUS_INVALID_PARAMETER, SS_INVALID_SRB, 0x77},
        {Nt::STATUS_NO_SUCH_DEVICE, SS_NO_DEVICE, 0x77},
        {Nt::STATUS_INVALID_DEVICE_REQUEST, SS_NO_DEVICE, 0x77},
        {Nt::STATUS_DEVICE_DOES_NOT_EXIST, SS_NO_DEVICE, 0x77},
        {Nt::STATUS_INSUFFICIENT_RESOURCES, SS_INSUFFICIENT_RESOURCES, 0x77},
        {Nt::STATUS_IO_DEVICE_ERROR, SS_ERR, 0x22},
        {Nt::STATUS_ACCESS_DENIED, SS_ERR, 0x22},
    };
    mLayer->drives['D'] = CdDrive(Address(0, 0, 0));
    ASSERT_EQ(Rescan(), SS_COMP);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.status);
        // The mapping is checked both directly and through a live request.
        EXPECT_EQ(CQvtAspiLayerNT::StatusOfUnsentPassThrough(c.status), c.aspiStatus);
        mLayer->drives['D'].respond = [&](const SFakeCommand&) { return SFakeAnswer{c.status, 0, 0, {}}; };
        Bytes block = Exec(0, 0, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
        block[AspiExecScsi::kTargetStatus] = 0x77;
        ASSERT_EQ(Send(block), CErrorState());
        EXPECT_EQ(block[AspiSrbHeader::kStatus], c.aspiStatus);
        EXPECT_EQ(block[AspiExecScsi::kTargetStatus], c.targetStatus);
    }
    // CDB lengths the system refuses.
    mLayer->drives['D'].respond = nullptr;
    for (uint8_t cdbLength : {0, 17, 255}) {
        Bytes block = Exec(0, 0, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
        block[AspiExecScsi::kCdbLength] = cdbLength;
        EXPECT_EQ(Status(block), SS_INVALID_SRB);
    }
}

TEST_F(AspiLayerTest, DataBuffersMustBeAlignedAndRegisteredInFull)
{
    // Capabilities mask 3 requires data buffers at addresses that are multiples of 4.
    mLayer->drives['D'] = CdDrive(Address(0, 0, 0), 3);
    mLayer->drives['D'].respond = [](const SFakeCommand& command) {
        return SFakeAnswer{Nt::STATUS_SUCCESS, 0, command.length, {}};
    };
    ASSERT_EQ(Rescan(), SS_COMP);
    alignas(16) std::array<uint8_t, 64> data{};

    // An address off the mask: refused before the drive sees anything.
    uint32_t token = Register(data.data() + 2, 16);
    EXPECT_EQ(Status(Exec(0, 0, SRB_DIR_IN, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, token, 16)), SS_BUFFER_ALIGN);
    // The drive's list of received commands stays empty, so the alignment check comes before any
    // send.
    EXPECT_TRUE(mLayer->drives['D'].received.empty());

    // A length past the registered buffer: the mapping fails.
    token = Register(data.data(), 16);
    // Asks for 17 bytes against a 16-byte registration. The status is SS_ERR with target status
    // 0x22, the same pair the unsent-status table gives for a device error, and the length field
    // stays at 17.
    Bytes block = Exec(0, 0, SRB_DIR_IN, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, token, 17);
    ASSERT_EQ(Send(block), CErrorState());
    EXPECT_EQ(block[AspiSrbHeader::kStatus], SS_ERR);
    EXPECT_EQ(block[AspiExecScsi::kTargetStatus], 0x22);
    EXPECT_EQ(LoadLE32(block.data() + AspiExecScsi::kBufferLength), 17u);
    EXPECT_TRUE(mLayer->drives['D'].received.empty());

    // A token of no buffer at all.
    EXPECT_EQ(Status(Exec(0, 0, SRB_DIR_IN, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0x00050000, 16)), SS_ERR);
    EXPECT_TRUE(mLayer->drives['D'].received.empty());

    // Aligned and registered in full.
    token = Register(data.data() + 4, 16);
    EXPECT_EQ(Status(Exec(0, 0, SRB_DIR_IN, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, token, 16)), SS_COMP);
    EXPECT_EQ(mLayer->drives['D'].received.size(), 1u);
}

TEST_F(AspiLayerTest, RequestBlocksOfAnyLength)
{
    mLayer->drives['D'] = CdDrive(Address(0, 0, 0));
    ASSERT_EQ(Rescan(), SS_COMP);

    // No room for the status byte: the command fails and nothing is written.
    Bytes one{SC_HA_INQUIRY, 0x33};
    // The error carries the status of the failed memory access, and the one registered byte is
    // left unchanged.
    EXPECT_EQ(Send(one, 1), CErrorState(eQvtError_MemoryOperation, 0xC0000005));
    EXPECT_EQ(one, (Bytes{SC_HA_INQUIRY, 0x33}));
    {
        Nt::Host::CUserBufferScope scope(&mBuffers);
        // Token 0 and a token that was never registered fail the same way as a one-byte block.
        EXPECT_EQ(mLayer->ExecuteAspiRequest(0), CErrorState(eQvtError_MemoryOperation, 0xC0000005));
        EXPECT_EQ(mLayer->ExecuteAspiRequest(0x00070000), CErrorState(eQvtError_MemoryOperation, 0xC0000005));
    }

    // Too short for the command's fields, and unknown commands.
    struct SCase {
        Bytes block;
        size_t registered;
        uint8_t status;
    };
    // Each command has a minimum length: one byte short gives an invalid request block. The
    // minimums are 50 for the adapter inquiry, 11 for device type, 14 for disk info and 64 for the
    // pass-through. Unknown commands 3 and 0xFF get invalid-command even when their blocks are
    // short.
    const SCase cases[] = {
        {HaInquiry(0), 49, SS_INVALID_SRB},
        {HaInquiry(0), 50, SS_COMP},
        {DeviceType(0, 0), 10, SS_INVALID_SRB},
        {DeviceType(0, 0), 11, SS_COMP},
        {DiskInfo(0, 0), 13, SS_INVALID_SRB},
        {DiskInfo(0, 0), 14, SS_COMP},
        {Exec(0, 0, 0, {0, 0, 0, 0, 0, 0}, 0, 0), 63, SS_INVALID_SRB},
        {Exec(0, 0, 0, {0, 0, 0, 0, 0, 0}, 0, 0), 64, SS_COMP},
        {Bytes{3, 0}, 2, SS_INVALID_CMD},
        {Bytes{0xFF, 0, 0, 0}, 4, SS_INVALID_CMD},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.block[0]));
        SCOPED_TRACE(c.registered);
        Bytes block = c.block;
        block.resize(c.registered);
        // Eight guard bytes follow the registered part, and none of them may be written.
        block.resize(c.registered + 8, 0xEE);
        ASSERT_EQ(Send(block, c.registered), CErrorState());
        EXPECT_EQ(block[AspiSrbHeader::kStatus], c.status);
        for (size_t i = c.registered; i < block.size(); ++i)
            ASSERT_EQ(block[i], 0xEE) << "written past the block at " << i;
    }
}

TEST_F(AspiLayerTest, ASecondRequestWhileOneRunsIsTurnedAway)
{
    mLayer->drives['D'] = CdDrive(Address(0, 0, 0));
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The drive signals that it has been entered, then blocks until the test releases it, which
    // holds the first request inside the layer.
    mLayer->drives['D'].respond = [&](const SFakeCommand&) {
        entered.set_value();
        released.wait();
        return SFakeAnswer{};
    };
    ASSERT_EQ(Rescan(), SS_COMP);

    Bytes slow = Exec(0, 0, 0, {0x1B, 0, 0, 0, 0, 0}, 0, 0);
    // The first request runs on its own thread with its own buffer table and scope, since each
    // sender's tokens live in its own table.
    std::thread first([&] {
        Nt::Host::CUserBufferTable table;
        const uint32_t token = table.Register(slow.data(), static_cast<Nt::ULONG>(slow.size()));
        Nt::Host::CUserBufferScope scope(&table);
        EXPECT_EQ(mLayer->ExecuteAspiRequest(token), CErrorState());
    });
    // Waits until the slow command has reached the drive before sending the second request, so
    // that request meets a busy layer.
    entered.get_future().wait();
    // Both an adapter inquiry and a device-type request are turned away while the first one runs.
    EXPECT_EQ(Status(HaInquiry(0)), SS_ASPI_IS_BUSY);
    EXPECT_EQ(Status(DeviceType(0, 0)), SS_ASPI_IS_BUSY);
    release.set_value();
    first.join();
    EXPECT_EQ(slow[AspiSrbHeader::kStatus], SS_COMP);
    // Once the first request is done, the next request is accepted again.
    EXPECT_EQ(Status(DeviceType(0, 0)), SS_COMP);
}

TEST_F(AspiLayerTest, RequestsRunAsTheirSender)
{
    mLayer->drives['D'] = CdDrive(Address(0, 0, 0));
    // The sender is a process created with the test's own user and group IDs.
    const Nt::ULONG sender =
        Nt::Host::CreateProcess({static_cast<uint32_t>(::getuid()), static_cast<uint32_t>(::getgid()), {}});
    {
        Nt::Host::CProcessScope scope(sender);
        EXPECT_EQ(Rescan(), SS_COMP);
        EXPECT_EQ(Status(DeviceType(0, 0)), SS_COMP);
    }
    // A sender that has gone cannot be acted for.
    Nt::Host::ExitProcess(sender);
    // The scope still names the process that has exited, and the request then gets SS_ERR.
    Nt::Host::CProcessScope scope(sender);
    EXPECT_EQ(Status(DeviceType(0, 0)), SS_ERR);
}

// A unit at an address on the driver's own adapter; the layer reads only
// its address and its cached device.
class CAddressedUnit : public CQvtLogicalUnit {
public:
    CAddressedUnit(uint8_t targetId) { SetAddress(0, targetId, 0); }
    uint32_t GetUnitKind() const override { return kQvtUnitKindCd; }
    // These answer false; the tests here never need a mode page, read format or block length.
    bool ModeSelectUnitPage(bool, bool, const uint8_t*, uint32_t) override { return false; }
    bool ModeSenseUnitPages(uint8_t, uint8_t, uint8_t, uint8_t*, uint32_t, uint32_t&) override { return false; }
    bool SetReadFormat(uint8_t) override { return false; }
    bool SetBlockLength(uint32_t) override { return false; }
};

TEST_F(AspiLayerTest, UnitOperationsFindTheUnitsDriveOnTheOwnPort)
{
    // There are four ports and the driver's own port is 3. E sits at the unit's path and target
    // but on port 1, so it must not match.
    mLayer->portCount = 4;
    mLayer->ownPort = 3;
    // The same address on another port, then the unit's drive.
    mLayer->drives['E'] = CdDrive(Address(1, 0, 2));
    mLayer->drives['G'] = CdDrive(Address(3, 0, 2));
    mLayer->drives['G'].bytesPerSector = 2048;
    mLayer->drives['H'] = CdDrive(Address(3, 0, 5));
    mLayer->drives['H'].ejectStatus = Nt::STATUS_NO_MEDIA_IN_DEVICE;
    mLayer->drives['J'] = CdDrive(Address(3, 0, 6));
    mLayer->drives['J'].ejectStatus = Nt::STATUS_DEVICE_BUSY;

    CAddressedUnit unit(2);
    ASSERT_TRUE(unit.IsntError());
    uint8_t letter = 0;
    EXPECT_EQ(mLayer->GetUnitDriveLetter(&unit, letter), CErrorState());
    EXPECT_EQ(letter, 'G');
    // Finding the letter also caches the drive's device in the unit.
    EXPECT_NE(unit.DriveDevice(), nullptr);
    EXPECT_EQ(mLayer->FindOwnPortNumber(), 3);
    // After the first search has found the own port, ForgetUnitDevice clears the cache and
    // FindUnitDevice refills it. The lookup count shows that the ports are not searched again.
    const uint32_t lookups = mLayer->portLookups;
    EXPECT_EQ(mLayer->ForgetUnitDevice(&unit), CErrorState());
    EXPECT_EQ(unit.DriveDevice(), nullptr);
    EXPECT_EQ(mLayer->FindUnitDevice(&unit), CErrorState());
    EXPECT_NE(unit.DriveDevice(), nullptr);
    EXPECT_EQ(mLayer->portLookups, lookups) << "the own port is found once";

    EXPECT_EQ(mLayer->EjectUnitMedium(&unit), CErrorState());
    EXPECT_EQ(mLayer->drives['G'].ejects, 1u);
    CAddressedUnit empty(5);
    // An eject that finds no medium counts as success, while a busy device comes back as a
    // DriverIop error that carries its status.
    EXPECT_EQ(mLayer->EjectUnitMedium(&empty), CErrorState());
    CAddressedUnit busy(6);
    EXPECT_EQ(mLayer->EjectUnitMedium(&busy),
              CErrorState(eQvtError_DriverIop, static_cast<uint32_t>(Nt::STATUS_DEVICE_BUSY)));

    CAddressedUnit nowhere(9);
    // 0x55 is preset so the test can see that the letter is reset to 0 on failure.
    letter = 0x55;
    EXPECT_EQ(mLayer->GetUnitDriveLetter(&nowhere, letter), CErrorState(eQvtError_DriverObject));
    EXPECT_EQ(letter, 0);
    EXPECT_EQ(mLayer->EjectUnitMedium(&nowhere), CErrorState(eQvtError_DriverObject));

    uint32_t bytesPerSector = 0;
    EXPECT_EQ(mLayer->GetBytesPerSector('G', &bytesPerSector), CErrorState());
    EXPECT_EQ(bytesPerSector, 2048u);
    // No drive sits behind 'Q', so the sector-size query fails with DriverIop.
    EXPECT_EQ(mLayer->GetBytesPerSector('Q', &bytesPerSector).ErrorCode(), eQvtError_DriverIop);

    EXPECT_EQ(mLayer->references, mLayer->dereferences) << "the device pointer is a cache, not a reference";
}

TEST_F(AspiLayerTest, WithoutItsOwnPortNoUnitHasADrive)
{
    mLayer->portCount = 2;
    mLayer->drives['E'] = CdDrive(Address(0, 0, 2));
    CAddressedUnit unit(2);
    // No port among the two is reported as the own port, so the unit's drive cannot be found and
    // FindOwnPortNumber answers -1.
    EXPECT_EQ(mLayer->FindUnitDevice(&unit), CErrorState(eQvtError_DriverObject));
    EXPECT_EQ(mLayer->FindOwnPortNumber(), -1);
    // Reference counts balance even when the lookup fails.
    EXPECT_EQ(mLayer->references, mLayer->dereferences);
}

class AspiChangeEventTest : public AspiLayerTest {
protected:
    void SetUp() override
    {
        AspiLayerTest::SetUp();
        // The eventfd is non-blocking, so Take answers 0 instead of hanging when nothing was
        // signalled.
        mProcess = Nt::Host::CreateProcess({static_cast<uint32_t>(::getuid()), static_cast<uint32_t>(::getgid()), {}});
        mEventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(mEventFd, 0);
    }
    void TearDown() override
    {
        // The change event is released before the descriptor is closed and the process exits,
        // after which no kernel object may remain referenced.
        mLayer->ReleaseChangeEvent();
        ::close(mEventFd);
        Nt::Host::ExitProcess(mProcess);
        EXPECT_EQ(Nt::Host::ReferencedObjectCount(), 0u);
        AspiLayerTest::TearDown();
    }

    bool Readable() const
    {
        pollfd fd{mEventFd, POLLIN, 0};
        // A zero timeout only checks whether the event is readable, without waiting.
        return ::poll(&fd, 1, 0) == 1;
    }
    uint64_t Take() const
    {
        uint64_t count = 0;
        // Reading returns the eventfd's counter and resets it; a failed or short read answers 0.
        return ::read(mEventFd, &count, sizeof(count)) == sizeof(count) ? count : 0;
    }

    Nt::ULONG mProcess = 0;
    int mEventFd = -1;
};

TEST_F(AspiChangeEventTest, AnEventOfTheSenderIsSignalledUntilReplaced)
{
    Nt::Host::CProcessScope sender(mProcess);
    const Nt::HANDLE event = Nt::Host::InsertEventHandle(mProcess, mEventFd);
    ASSERT_NE(event, nullptr);
    // No event is held before SetChangeEvent, so signalling does nothing.
    mLayer->SignalChangeEvent(); // none held yet
    EXPECT_FALSE(Readable());

    ASSERT_EQ(mLayer->SetChangeEvent(event), CErrorState());
    mLayer->SignalChangeEvent();
    EXPECT_TRUE(Readable());
    // A single signal raises the counter by exactly 1.
    EXPECT_EQ(Take(), 1u);

    // A play notice wakes the service, which then reads it.
    const QvtUnitAddress unit = MakeUnitAddress(0, 3, 0);
    // Posting a notice also signals the held event.
    ASSERT_EQ(mLayer->PostPlayNotice(unit, 150, 4500), CErrorState());
    EXPECT_TRUE(Readable());
    EXPECT_EQ(Take(), 1u);
    QvtDriverNotice notice;
    ASSERT_EQ(mLayer->GetNotice(notice), CErrorState());
    EXPECT_EQ(notice.address, unit);
    EXPECT_EQ(notice.kind, kQvtNoticePlay);
    EXPECT_EQ(notice.firstSector, 150u);
    EXPECT_EQ(notice.length, 4500u);

    // A null handle drops the event, and later signals reach nothing.
    ASSERT_EQ(mLayer->SetChangeEvent(nullptr), CErrorState());
    mLayer->SignalChangeEvent();
    EXPECT_FALSE(Readable());
}

TEST_F(AspiChangeEventTest, AHandleThatIsNoEventIsRefused)
{
    Nt::Host::CProcessScope sender(mProcess);
    const Nt::HANDLE event = Nt::Host::InsertEventHandle(mProcess, mEventFd);
    ASSERT_EQ(mLayer->SetChangeEvent(event), CErrorState());

    // This is a handle to a plain kernel object, not an event, which gives the type-mismatch
    // error.
    const Nt::HANDLE other = Nt::Host::InsertProcessHandle(mProcess, std::make_shared<Nt::CKernelObject>());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(mLayer->SetChangeEvent(other),
              CErrorState(eQvtError_DriverObject, static_cast<uint32_t>(Nt::STATUS_OBJECT_TYPE_MISMATCH)));
    // 0x7FF0 was never inserted into the process's handle table, so it is an invalid handle.
    EXPECT_EQ(mLayer->SetChangeEvent(reinterpret_cast<Nt::HANDLE>(0x7FF0)),
              CErrorState(eQvtError_DriverObject, static_cast<uint32_t>(Nt::STATUS_INVALID_HANDLE)));
    // A refused handle leaves no event behind.
    mLayer->SignalChangeEvent();
    EXPECT_FALSE(Readable());
}

} // namespace
} // namespace Qvt::test
