// The storage stack over a port of in-memory units: devices and letters as
// rescans find and lose targets, the requests a letter answers (address,
// capabilities, property, geometry, pass-through), the volume's lock,
// dismount, unlock and eject, media polls and their notices, volume labels
// read from media that mkfs.fat and xorriso made, and the kernel's own road
// to a letter through ZwCreateFile and ZwDeviceIoControlFile.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/RtlString.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/Storage/TransferPieces.h"
#include "Platform/Kernel/Storage/tests/FakeDiskMiniport.h"
#include "Platform/Kernel/Storage/tests/HostFiles.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/ZwDevice.h"
#include "Platform/Kernel/tests/Machine.h"
#include "Platform/Messages/tests/MessageTestSupport.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Text/DriveMap.h"
#include "Platform/Win32/SharedPassThrough.h"
#include "Platform/Win32/VolumeApi.h"

namespace Nt {
namespace {

using test::FakeDiskMiniport;
using test::Machine;
using test::ReadWhole;
using test::Shell;

struct Notice {
    bool arrival;
    ULONG mask;
    USHORT flags;
    bool operator==(const Notice&) const = default;
};

constexpr ULONG kD = 1u << ('D' - 'A');
constexpr ULONG kE = 1u << ('E' - 'A');
constexpr ULONG kF = 1u << ('F' - 'A');

std::u16string Link(char letter)
{
    return u"\\??\\" + std::u16string(1, static_cast<char16_t>(letter)) + u":";
}

test::SFakeUnit Unit(UCHAR type, ULONG blockLength)
{
    test::SFakeUnit unit;
    unit.exists = true;
    unit.type = type;
    unit.blockLength = blockLength;
    return unit;
}

std::vector<UCHAR> Pattern(size_t bytes)
{
    std::vector<UCHAR> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<UCHAR>(i * 7 + i / 512);
    return data;
}

class StorageStackTest : public testing::Test {
protected:
    void SetUp() override
    {
        mFake = &FakeDiskMiniport::Reset();
        Host::SetDeviceNoticeSink([this](bool arrival, ULONG mask, USHORT flags) {
            mNotices.push_back({arrival, mask, flags});
        });
    }

    void TearDown() override
    {
        for (PFILE_OBJECT file : mOpen)
            Host::CloseDevice(file);
        if (mMachine.Loaded()) {
            EXPECT_TRUE(mMachine.UnloadDriver());
        }
        Host::StopStorageStack();
        Host::SetDeviceNoticeSink({});
        Qvt::Text::ResetDriveMap();
    }

    // A disk unit with a medium at target 0, a CD unit at target 2.
    void Load(bool startStackFirst = true)
    {
        mFake->units[0] = Unit(0, 512);
        mFake->Insert(0, Pattern(64 * 512));
        mFake->units[2] = Unit(5, 2048);
        if (startStackFirst) {
            ASSERT_EQ(Host::StartStorageStack(false), STATUS_SUCCESS);
        }
        ASSERT_EQ(mMachine.LoadDriver(&FakeDiskMiniport::DriverEntry, u"fakedisk"), STATUS_SUCCESS);
        if (!startStackFirst) {
            ASSERT_EQ(Host::StartStorageStack(false), STATUS_SUCCESS);
        }
        mPort = mMachine.FirstPort().Number();
    }

    void Rescan()
    {
        const ULONG before = mMachine.FirstPort().Rescans();
        mFake->busChangeWanted = true;
        mMachine.Advance(3);
        ASSERT_GT(mMachine.FirstPort().Rescans(), before);
    }

    PFILE_OBJECT Open(char letter, ACCESS_MASK access = FILE_READ_DATA | FILE_WRITE_DATA)
    {
        PFILE_OBJECT file = nullptr;
        EXPECT_EQ(Host::OpenDevice(Link(letter).c_str(), access, Machine::kProcessId, &file), STATUS_SUCCESS);
        if (file != nullptr)
            mOpen.push_back(file);
        return file;
    }

    void Close(PFILE_OBJECT file)
    {
        std::erase(mOpen, file);
        Host::CloseDevice(file);
    }

    NTSTATUS Control(PFILE_OBJECT file, ULONG code, const void* input = nullptr, ULONG inputLength = 0,
                     void* output = nullptr, ULONG outputLength = 0, const Host::CUserBufferTable* buffers = nullptr)
    {
        ULONG returned = 0;
        return Host::DeviceIoControl(file, code, input, inputLength, output, outputLength, &returned, buffers);
    }

    template <class T>
    NTSTATUS Query(PFILE_OBJECT file, ULONG code, T& answer)
    {
        return Control(file, code, nullptr, 0, &answer, sizeof answer);
    }

    // A pass-through with its data in the caller's memory.
    struct PassResult {
        NTSTATUS status;
        SCSI_PASS_THROUGH_DIRECT record;
        std::vector<UCHAR> sense;
    };
    PassResult Pass(PFILE_OBJECT file, std::vector<UCHAR> cdb, UCHAR dataIn, void* data, ULONG length)
    {
        struct {
            SCSI_PASS_THROUGH_DIRECT record;
            UCHAR sense[32];
        } request{};
        request.record.Length = sizeof request.record;
        request.record.CdbLength = static_cast<UCHAR>(cdb.size());
        std::copy_n(cdb.begin(), std::min<size_t>(cdb.size(), 16), request.record.Cdb);
        request.record.DataIn = dataIn;
        request.record.DataTransferLength = length;
        // The data is a buffer the request names, as a sender registers it.
        Host::CUserBufferTable buffers;
        request.record.DataBuffer = data != nullptr ? UserAddress(buffers.Register(data, length)) : nullptr;
        request.record.SenseInfoLength = sizeof request.sense;
        request.record.SenseInfoOffset = offsetof(decltype(request), sense);
        PassResult result;
        result.status = Control(file, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request,
                                sizeof request, &buffers);
        result.record = request.record;
        result.sense.assign(request.sense, request.sense + request.record.SenseInfoLength);
        return result;
    }

    Machine mMachine;
    FakeDiskMiniport* mFake = nullptr;
    ULONG mPort = 0;
    std::vector<Notice> mNotices;
    std::vector<PFILE_OBJECT> mOpen;
};

TEST_F(StorageStackTest, UnitsGetDevicesAndLettersThatStayAcrossRescans)
{
    Load();
    EXPECT_EQ(Host::DriveLetterOf(mPort, 0, 0, 0), 'D');
    EXPECT_EQ(Host::DriveLetterOf(mPort, 0, 2, 0), 'E');
    PDEVICE_OBJECT disk = Host::FindDevice(u"\\??\\D:");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk, Host::FindDevice(u"\\Device\\Harddisk0"));
    EXPECT_EQ(disk->DeviceType, FILE_DEVICE_DISK);
    EXPECT_EQ(Host::FindDevice(u"\\??\\E:"), Host::FindDevice(u"\\Device\\CdRom0"));
    EXPECT_EQ(mNotices, (std::vector<Notice>{{true, kD | kE, 0}}));

    PFILE_OBJECT file = Open('D');
    SCSI_ADDRESS address{};
    ASSERT_EQ(Query(file, IOCTL_SCSI_GET_ADDRESS, address), STATUS_SUCCESS);
    EXPECT_EQ(std::tie(address.Length, address.PortNumber, address.PathId, address.TargetId, address.Lun),
              std::make_tuple(ULONG{8}, static_cast<UCHAR>(mPort), UCHAR{0}, UCHAR{0}, UCHAR{0}));

    // The disk unit goes (selection time-out), a new CD unit comes at 5.
    mNotices.clear();
    mFake->units[0].exists = false;
    mFake->units[5] = Unit(5, 2048);
    Rescan();
    EXPECT_EQ(mNotices, (std::vector<Notice>{{false, kD, 0}, {true, kF, 0}}));
    EXPECT_EQ(Host::FindDevice(u"\\??\\D:"), nullptr);
    EXPECT_EQ(Query(file, IOCTL_SCSI_GET_ADDRESS, address), STATUS_NO_SUCH_DEVICE);

    // It comes back with the letter it had; a rescan that changes nothing
    // says nothing.
    mNotices.clear();
    mFake->units[0].exists = true;
    Rescan();
    Rescan();
    EXPECT_EQ(mNotices, (std::vector<Notice>{{true, kD, 0}}));
    EXPECT_EQ(Host::DriveLetterOf(mPort, 0, 0, 0), 'D');
    EXPECT_EQ(Host::DriveLetterOf(mPort, 0, 5, 0), 'F');
}

TEST_F(StorageStackTest, LettersSkipTheDriveMapAndPortsScannedBeforeTheStackStarted)
{
    const Qvt::Text::SDriveMapping map[] = {{"D:", "/tmp"}, {"E:", "/"}};
    ASSERT_TRUE(Qvt::Text::SetDriveMap(map).IsntError());
    Load(false);
    EXPECT_EQ(Host::DriveLetterOf(mPort, 0, 0, 0), 'F');
    EXPECT_EQ(Host::DriveLetterOf(mPort, 0, 2, 0), 'G');
    EXPECT_EQ(Host::DriveLetterOf(mPort, 0, 1, 0), 0);
}

TEST_F(StorageStackTest, AdapterRequestsReportThePortsLimitsAndTheGeometryTheMedium)
{
    mFake->maximumTransferLength = 0x8000;
    mFake->alignmentMask = 3;
    Load();
    PFILE_OBJECT disk = Open('D');
    IO_SCSI_CAPABILITIES capabilities{};
    ASSERT_EQ(Query(disk, IOCTL_SCSI_GET_CAPABILITIES, capabilities), STATUS_SUCCESS);
    // A caller may ask for more than the adapter takes: a READ or WRITE
    // goes in pieces.
    EXPECT_EQ(capabilities.MaximumTransferLength, Host::kLargestClassTransfer);
    EXPECT_EQ(capabilities.AlignmentMask, 3u);

    const STORAGE_PROPERTY_QUERY query{StorageAdapterProperty, PropertyStandardQuery, {}};
    STORAGE_ADAPTER_DESCRIPTOR descriptor{};
    ASSERT_EQ(Control(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor, sizeof descriptor),
              STATUS_SUCCESS);
    EXPECT_EQ(descriptor.AlignmentMask, 3u);
    EXPECT_EQ(descriptor.Size, sizeof descriptor);

    DISK_GEOMETRY geometry{};
    ASSERT_EQ(Query(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, geometry), STATUS_SUCCESS);
    EXPECT_EQ(geometry.BytesPerSector, 512u);
    EXPECT_EQ(geometry.MediaType, RemovableMedia);

    // The empty CD unit; short buffers and unknown requests.
    PFILE_OBJECT cd = Open('E');
    EXPECT_EQ(Query(cd, IOCTL_DISK_GET_DRIVE_GEOMETRY, geometry), STATUS_NO_MEDIA_IN_DEVICE);
    mFake->Insert(2, std::vector<UCHAR>(20 * 2048));
    ASSERT_EQ(Query(cd, IOCTL_DISK_GET_DRIVE_GEOMETRY, geometry), STATUS_SUCCESS);
    EXPECT_EQ(geometry.BytesPerSector, 2048u);
    SCSI_ADDRESS small[1];
    EXPECT_EQ(Control(disk, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, small, 4), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Control(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, 20), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Control(disk, CTL_CODE(IOCTL_DISK_BASE, 0x7FF, METHOD_BUFFERED, FILE_ANY_ACCESS)),
              STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(StorageStackTest, PassThroughCarriesDataStatusAndSense)
{
    Load();
    PFILE_OBJECT disk = Open('D');
    std::vector<UCHAR> data(4 * 512);
    PassResult read = Pass(disk, {0x28, 0, 0, 0, 0, 2, 0, 0, 4, 0}, SCSI_IOCTL_DATA_IN, data.data(), 2048);
    // The first command after the medium came meets its unit attention.
    ASSERT_EQ(read.status, STATUS_SUCCESS);
    EXPECT_EQ(read.record.ScsiStatus, SCSISTAT_CHECK_CONDITION);
    ASSERT_GE(read.sense.size(), 14u);
    EXPECT_EQ(std::make_tuple(read.sense[2] & 0x0F, read.sense[12]), std::make_tuple(6, 0x28));
    read = Pass(disk, {0x28, 0, 0, 0, 0, 2, 0, 0, 4, 0}, SCSI_IOCTL_DATA_IN, data.data(), 2048);
    ASSERT_EQ(read.status, STATUS_SUCCESS);
    EXPECT_EQ(read.record.ScsiStatus, SCSISTAT_GOOD);
    EXPECT_EQ(read.record.DataTransferLength, 2048u);
    const std::vector<UCHAR> medium = Pattern(64 * 512);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), medium.begin() + 2 * 512));

    // A write through the buffered record reads back equal.
    struct {
        SCSI_PASS_THROUGH record;
        UCHAR data[512];
    } write{};
    write.record.Length = sizeof write.record;
    write.record.CdbLength = 10;
    const UCHAR cdb[10] = {0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0};
    std::memcpy(write.record.Cdb, cdb, sizeof cdb);
    write.record.DataIn = SCSI_IOCTL_DATA_OUT;
    write.record.DataTransferLength = 512;
    write.record.DataBufferOffset = offsetof(decltype(write), data);
    std::memset(write.data, 0x5A, sizeof write.data);
    ASSERT_EQ(Control(disk, IOCTL_SCSI_PASS_THROUGH, &write, sizeof write, &write, sizeof write.record),
              STATUS_SUCCESS);
    EXPECT_EQ(write.record.ScsiStatus, SCSISTAT_GOOD);
    EXPECT_EQ(std::vector<UCHAR>(mFake->units[0].medium.begin() + 9 * 512, mFake->units[0].medium.begin() + 10 * 512),
              std::vector<UCHAR>(512, 0x5A));

    // Records the port could not take; how port failures read.
    std::vector<UCHAR> big(0x10001);
    EXPECT_EQ(Pass(disk, {}, SCSI_IOCTL_DATA_IN, nullptr, 0).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Pass(disk, std::vector<UCHAR>(17, 0), SCSI_IOCTL_DATA_IN, nullptr, 0).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Pass(disk, {0x28, 0, 0, 0, 0, 0, 0, 0, 0x81, 0}, SCSI_IOCTL_DATA_IN, big.data(), 0x10001).status,
              STATUS_INVALID_PARAMETER);
    SCSI_PASS_THROUGH_DIRECT bad{};
    bad.Length = sizeof bad;
    bad.CdbLength = 6;
    bad.SenseInfoLength = 32;
    bad.SenseInfoOffset = sizeof bad; // beyond an output of the record alone
    EXPECT_EQ(Control(disk, IOCTL_SCSI_PASS_THROUGH_DIRECT, &bad, sizeof bad, &bad, sizeof bad),
              STATUS_INVALID_PARAMETER);
    for (const auto& [srbStatus, status] : {std::pair{SRB_STATUS_SELECTION_TIMEOUT, STATUS_NO_SUCH_DEVICE},
                                            std::pair{SRB_STATUS_TIMEOUT, STATUS_IO_TIMEOUT},
                                            std::pair{SRB_STATUS_BUS_RESET, STATUS_IO_DEVICE_ERROR}}) {
        mFake->units[0].nextSrbStatus = srbStatus;
        EXPECT_EQ(Pass(disk, {0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0).status, status);
    }
}

TEST_F(StorageStackTest, TransfersLongerThanTheAdapterTakesGoInPiecesAndAnswerAsOne)
{
    mFake->maximumTransferLength = 4096;
    Load();
    PFILE_OBJECT disk = Open('D');
    std::vector<UCHAR> data(32 * 512);
    Pass(disk, {0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0); // the unit attention
    const std::vector<UCHAR> medium = Pattern(64 * 512);

    // READ(10) of 32 blocks at 8: pieces of 8 blocks, the bytes in order.
    PassResult read = Pass(disk, {0x28, 0, 0, 0, 0, 8, 0, 0, 32, 0}, SCSI_IOCTL_DATA_IN, data.data(), 32 * 512);
    ASSERT_EQ(read.status, STATUS_SUCCESS);
    EXPECT_EQ(read.record.ScsiStatus, SCSISTAT_GOOD);
    EXPECT_EQ(read.record.DataTransferLength, 32u * 512);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), medium.begin() + 8 * 512));
    EXPECT_EQ(mFake->largestTransfer, 4096u);

    // WRITE(10) of 24 blocks at 20 reads back equal.
    std::vector<UCHAR> written(24 * 512, 0xA5);
    PassResult write = Pass(disk, {0x2A, 0, 0, 0, 0, 20, 0, 0, 24, 0}, SCSI_IOCTL_DATA_OUT, written.data(), 24 * 512);
    ASSERT_EQ(write.status, STATUS_SUCCESS);
    EXPECT_EQ(write.record.ScsiStatus, SCSISTAT_GOOD);
    EXPECT_EQ(write.record.DataTransferLength, 24u * 512);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), mFake->units[0].medium.begin() + 20 * 512));

    // Past the medium's end: the unit's own sense, the bytes read before
    // the piece that failed, and a write that writes nothing.
    read = Pass(disk, {0x28, 0, 0, 0, 0, 48, 0, 0, 24, 0}, SCSI_IOCTL_DATA_IN, data.data(), 24 * 512);
    ASSERT_EQ(read.status, STATUS_SUCCESS);
    EXPECT_EQ(read.record.ScsiStatus, SCSISTAT_CHECK_CONDITION);
    ASSERT_GE(read.sense.size(), 14u);
    EXPECT_EQ(std::make_tuple(read.sense[2] & 0x0F, read.sense[12]), std::make_tuple(5, 0x21));
    EXPECT_EQ(read.record.DataTransferLength, 16u * 512);
    const std::vector<UCHAR> before = mFake->units[0].medium;
    write = Pass(disk, {0x2A, 0, 0, 0, 0, 48, 0, 0, 24, 0}, SCSI_IOCTL_DATA_OUT, written.data(), 24 * 512);
    EXPECT_EQ(write.record.ScsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(write.record.DataTransferLength, 0u);
    EXPECT_EQ(mFake->units[0].medium, before);

    // A unit attention fails a long write before it writes anything.
    mFake->Insert(0, Pattern(64 * 512));
    write = Pass(disk, {0x2A, 0, 0, 0, 0, 0, 0, 0, 24, 0}, SCSI_IOCTL_DATA_OUT, written.data(), 24 * 512);
    EXPECT_EQ(write.record.ScsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(mFake->units[0].medium, Pattern(64 * 512));

    // Commands that are no block transfer, and transfers beyond the
    // class's bound, stay within the adapter's.
    std::vector<UCHAR> big(Host::kLargestClassTransfer + 512);
    EXPECT_EQ(Pass(disk, {0x12, 0, 0, 0x20, 0, 0}, SCSI_IOCTL_DATA_IN, big.data(), 8192).status,
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Pass(disk, {0x28, 0, 0, 0, 0, 0, 0, 0x08, 0x01, 0}, SCSI_IOCTL_DATA_IN, big.data(),
                   static_cast<ULONG>(big.size()))
                  .status,
              STATUS_INVALID_PARAMETER);
}

// A long command's pieces wait at the port together: the unit gets a
// write's last piece first, then the others in order, and none after one
// that failed; the command answers with the failing piece's sense and the
// bytes before it, and a SYNCHRONIZE CACHE after it reaches the unit after
// every piece.
TEST_F(StorageStackTest, ALongCommandsPiecesStopAtTheFirstFailureAndAFlushFollowsThemAll)
{
    mFake->maximumTransferLength = 4096; // 8 blocks a piece
    Load();
    PFILE_OBJECT disk = Open('D');
    Pass(disk, {0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0); // the unit attention
    using Ran = std::vector<std::pair<UCHAR, ULONG>>;
    struct SCase {
        UCHAR opcode;
        ULONG failingBlock; // ~0: none
        UCHAR scsiStatus;
        ULONG transferred;  // blocks
        Ran ran;
        ULONG written; // blocks from 8 on that hold the new bytes
    };
    const SCase cases[] = {
        {0x2A, ~ULONG{0}, SCSISTAT_GOOD, 32, {{0x2A, 32}, {0x2A, 8}, {0x2A, 16}, {0x2A, 24}}, 32},
        // A failing middle piece: the pieces after it are never sent.
        {0x2A, 19, SCSISTAT_CHECK_CONDITION, 8, {{0x2A, 32}, {0x2A, 8}, {0x2A, 16}}, 8},
        // The last piece fails first: nothing else is written.
        {0x2A, 39, SCSISTAT_CHECK_CONDITION, 0, {{0x2A, 32}}, 0},
        {0x28, 27, SCSISTAT_CHECK_CONDITION, 16, {{0x28, 8}, {0x28, 16}, {0x28, 24}}, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "opcode " << int{c.opcode} << ", failing block " << c.failingBlock);
        const std::vector<UCHAR> before = Pattern(64 * 512);
        mFake->units[0].medium = before;
        mFake->units[0].failingBlock = c.failingBlock;
        mFake->units[0].ran.clear();
        std::vector<UCHAR> data(32 * 512, 0xC3);
        const bool write = c.opcode == 0x2A;
        const PassResult result = Pass(disk, {c.opcode, 0, 0, 0, 0, 8, 0, 0, 32, 0},
                                       write ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN, data.data(), 32 * 512);
        ASSERT_EQ(result.status, STATUS_SUCCESS);
        EXPECT_EQ(result.record.ScsiStatus, c.scsiStatus);
        EXPECT_EQ(result.record.DataTransferLength, c.transferred * 512);
        if (c.scsiStatus != SCSISTAT_GOOD) {
            ASSERT_GE(result.sense.size(), 14u);
            EXPECT_EQ(std::make_tuple(result.sense[2] & 0x0F, result.sense[12]), std::make_tuple(3, 0x11));
        }
        EXPECT_EQ(mFake->units[0].ran, c.ran);
        std::vector<UCHAR> expected = before;
        std::fill_n(expected.begin() + 8 * 512, c.written * 512, UCHAR{0xC3});
        if (write && c.failingBlock == 19)
            std::fill_n(expected.begin() + 32 * 512, 8 * 512, UCHAR{0xC3}); // the last piece went first
        EXPECT_EQ(mFake->units[0].medium, expected);
        if (!write) {
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16 * 512, before.begin() + 8 * 512));
        }
    }

    mFake->units[0].failingBlock = ~ULONG{0};
    mFake->units[0].ran.clear();
    std::vector<UCHAR> data(24 * 512, 0x3C);
    ASSERT_EQ(Pass(disk, {0x2A, 0, 0, 0, 0, 0, 0, 0, 24, 0}, SCSI_IOCTL_DATA_OUT, data.data(), 24 * 512).status,
              STATUS_SUCCESS);
    ASSERT_EQ(Pass(disk, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0).status,
              STATUS_SUCCESS);
    EXPECT_EQ(mFake->units[0].ran, (Ran{{0x2A, 16}, {0x2A, 0}, {0x2A, 8}, {0x35, 0}}));
}

// The client library's long pass-through goes to the host as a direct one
// whose data lies in the memory the two share (here a buffer standing for
// it), and leaves the caller's buffer and count as the plain request would.
TEST_F(StorageStackTest, ASharedPassThroughLeavesTheCallersBufferAsThePlainOne)
{
    Load();
    PFILE_OBJECT disk = Open('D');
    Pass(disk, {0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0); // the unit attention
    constexpr ULONG kRecord = sizeof(SCSI_PASS_THROUGH);
    constexpr ULONG kSense = 24;
    struct SCase {
        UCHAR opcode;
        UCHAR lba;
        UCHAR blocks;
        ULONG dataOffset;
        ULONG senseOffset;
        ULONG inSize; // 0: up to the data's end
        ULONG outSize;
    };
    const SCase cases[] = {
        {0x28, 2, 8, kRecord + 40, kRecord, kRecord, kRecord + 40 + 8 * 512},       // sense before the data
        {0x28, 2, 8, kRecord, kRecord + 8 * 512 + 8, kRecord, kRecord + 8 * 512 + 40}, // sense after it
        {0x28, 60, 8, kRecord + 32, kRecord, 0, kRecord + 32 + 8 * 512 + 100},   // past the end; input longer
        {0x2A, 16, 8, kRecord + 32, kRecord, 0, kRecord + 32},                    // a write
    };
    for (const SCase& c : cases) {
        const ULONG length = c.blocks * 512u;
        const ULONG inSize = c.inSize != 0 ? c.inSize : c.dataOffset + length;
        std::vector<UCHAR> plain(std::max(inSize, c.outSize) + 64);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<UCHAR>(i * 7 + 3);
        SCSI_PASS_THROUGH record{};
        record.Length = kRecord;
        record.CdbLength = 10;
        const UCHAR cdb[10] = {c.opcode, 0, 0, 0, 0, c.lba, 0, 0, c.blocks, 0};
        std::memcpy(record.Cdb, cdb, sizeof cdb);
        record.DataIn = c.opcode == 0x2A ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN;
        record.DataTransferLength = length;
        record.DataBufferOffset = c.dataOffset;
        record.SenseInfoLength = kSense;
        record.SenseInfoOffset = c.senseOffset;
        std::memcpy(plain.data(), &record, sizeof record);
        std::vector<UCHAR> shared = plain;
        const std::vector<UCHAR> medium = mFake->units[0].medium;

        ULONG plainReturned = 0;
        const NTSTATUS plainStatus = Host::DeviceIoControl(disk, IOCTL_SCSI_PASS_THROUGH, plain.data(), inSize,
                                                           plain.data(), c.outSize, &plainReturned);
        const std::vector<UCHAR> plainMedium = mFake->units[0].medium;
        mFake->units[0].medium = medium;

        Qvt::Win32::SSharedPassThrough plan;
        ASSERT_TRUE(Qvt::Win32::PlanSharedPassThrough(shared.data(), inSize, c.outSize, 512, plan));
        std::vector<UCHAR> share(length);
        if (plan.ToDevice())
            std::memcpy(share.data(), shared.data() + c.dataOffset, length);
        std::vector<UCHAR> direct = Qvt::Win32::DirectPassThrough(plan, 1);
        Host::CUserBufferTable buffers;
        void* place = UserAddress(buffers.Register(share.data(), length));
        std::memcpy(direct.data() + offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer), &place, sizeof place);
        std::vector<UCHAR> answer(plan.DirectLength());
        ULONG answered = 0;
        const NTSTATUS sharedStatus =
            Host::DeviceIoControl(disk, IOCTL_SCSI_PASS_THROUGH_DIRECT, direct.data(), static_cast<ULONG>(direct.size()),
                                  answer.data(), static_cast<ULONG>(answer.size()), &answered, &buffers);
        ASSERT_EQ(sharedStatus, plainStatus);
        const uint32_t sharedReturned = Qvt::Win32::ConcludeSharedPassThrough(plan, answer.data(), answered,
                                                                             share.data(), shared.data(), shared.data());
        EXPECT_EQ(sharedReturned, plainReturned);
        EXPECT_EQ(shared, plain);
        EXPECT_EQ(mFake->units[0].medium, plainMedium);
    }

    // Records that go plain: short data, no data, both ways, data beyond
    // the output, sense over the data.
    std::vector<UCHAR> buffer(kRecord + 4096);
    SCSI_PASS_THROUGH record{};
    record.Length = kRecord;
    record.CdbLength = 10;
    record.DataIn = SCSI_IOCTL_DATA_IN;
    record.DataTransferLength = 2048;
    record.DataBufferOffset = kRecord;
    const auto plans = [&](SCSI_PASS_THROUGH changed, ULONG outSize) {
        std::memcpy(buffer.data(), &changed, sizeof changed);
        Qvt::Win32::SSharedPassThrough plan;
        return Qvt::Win32::PlanSharedPassThrough(buffer.data(), kRecord, outSize, 1024, plan);
    };
    EXPECT_TRUE(plans(record, kRecord + 2048));
    SCSI_PASS_THROUGH changed = record;
    changed.DataTransferLength = 512;
    EXPECT_FALSE(plans(changed, kRecord + 2048));
    changed = record;
    changed.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    EXPECT_FALSE(plans(changed, kRecord + 2048));
    EXPECT_FALSE(plans(record, kRecord + 2047));
    changed = record;
    changed.SenseInfoLength = 16;
    changed.SenseInfoOffset = kRecord + 100;
    EXPECT_FALSE(plans(changed, kRecord + 2048));
    changed.Length = kRecord - 1;
    EXPECT_FALSE(plans(changed, kRecord + 2048));
}

TEST(TransferPiecesTest, PiecesNameTheNextBlocksInEachCommandsOwnFields)
{
    struct SCase {
        std::vector<UCHAR> cdb;
        ULONG length;
        ULONG largest;
        std::vector<std::vector<UCHAR>> pieces; // their commands; empty: not cut
    };
    const SCase cases[] = {
        // READ(10) of 5 blocks of 2048 at 0x01020304, three to a piece.
        {{0x28, 0, 1, 2, 3, 4, 0, 0, 5, 0},
         5 * 2048,
         3 * 2048 + 100,
         {{0x28, 0, 1, 2, 3, 4, 0, 0, 3, 0}, {0x28, 0, 1, 2, 3, 7, 0, 0, 2, 0}}},
        // WRITE(12) and READ(16), their counts four bytes long.
        {{0xAA, 0, 0, 0, 0, 0xFF, 0, 0, 0, 4, 0, 0},
         4 * 512,
         1024,
         {{0xAA, 0, 0, 0, 0, 0xFF, 0, 0, 0, 2, 0, 0}, {0xAA, 0, 0, 0, 1, 0x01, 0, 0, 0, 2, 0, 0}}},
        {{0x88, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 0, 0},
         2 * 512,
         512,
         {{0x88, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0},
          {0x88, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}}},
        // Not cut: blocks that do not divide the length, a block longer
        // than a piece, no count, a last block READ(10) cannot name, a
        // command of another kind or length.
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 3, 0}, 1000, 512, {}},
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 4096, 1024, {}},
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4096, 1024, {}},
        {{0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}, 1024, 512, {}},
        {{0xBE, 0, 0, 0, 0, 0, 0, 0, 2, 0x10, 0, 0}, 4096, 2048, {}},
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}, 1024, 512, {}},
    };
    for (const SCase& c : cases) {
        const std::vector<Host::STransferPiece> pieces = Host::CutTransfer(c.cdb, c.length, c.largest);
        ASSERT_EQ(pieces.size(), c.pieces.size());
        ULONG offset = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(std::vector<UCHAR>(pieces[i].cdb, pieces[i].cdb + c.cdb.size()), c.pieces[i]);
            EXPECT_EQ(pieces[i].offset, offset);
            offset += pieces[i].length;
        }
        if (!pieces.empty()) {
            EXPECT_EQ(offset, c.length);
        }
    }
    EXPECT_TRUE(Host::IsWriteTransfer(std::vector<UCHAR>{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_FALSE(Host::IsWriteTransfer(std::vector<UCHAR>{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
}

TEST_F(StorageStackTest, LockDismountEjectAndUnlockFollowTheVolumesOpens)
{
    Load();
    PFILE_OBJECT volume = Open('D');
    PFILE_OBJECT other = Open('D', FILE_READ_DATA);

    // Another open keeps the lock and the eject away; without force the
    // sequence ends there.
    EXPECT_EQ(Control(volume, FSCTL_LOCK_VOLUME), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Control(volume, IOCTL_STORAGE_EJECT_MEDIA), STATUS_DEVICE_BUSY);
    // The forced sequence: dismount takes the other open's volume away.
    EXPECT_EQ(Control(volume, FSCTL_DISMOUNT_VOLUME), STATUS_SUCCESS);
    EXPECT_EQ(Control(other, IOCTL_SCSI_GET_ADDRESS), STATUS_VOLUME_DISMOUNTED);
    mNotices.clear();
    EXPECT_EQ(Control(volume, IOCTL_STORAGE_EJECT_MEDIA), STATUS_SUCCESS);
    EXPECT_FALSE(mFake->units[0].loaded);
    EXPECT_EQ(mNotices, (std::vector<Notice>{{false, kD, Host::DBTF_MEDIA}}));
    EXPECT_EQ(Control(volume, FSCTL_UNLOCK_VOLUME), STATUS_NOT_LOCKED);
    // An empty unit is ejected too (its tray opens), and no medium is told
    // to have left.
    mNotices.clear();
    EXPECT_EQ(Control(volume, IOCTL_STORAGE_EJECT_MEDIA), STATUS_SUCCESS);
    EXPECT_TRUE(mNotices.empty());
    Close(other);

    // Alone on the volume: lock, no other data open gets in, unlock.
    mFake->Insert(0, Pattern(64 * 512));
    ASSERT_EQ(Control(volume, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
    PFILE_OBJECT refused = nullptr;
    EXPECT_EQ(Host::OpenDevice(u"\\??\\D:", FILE_READ_DATA, Machine::kProcessId, &refused), STATUS_ACCESS_DENIED);
    PFILE_OBJECT attributes = Open('D', FILE_READ_ATTRIBUTES);
    EXPECT_EQ(Control(attributes, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &refused, 0), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Control(attributes, IOCTL_STORAGE_EJECT_MEDIA), STATUS_ACCESS_DENIED); // read access it lacks
    EXPECT_EQ(Control(volume, FSCTL_UNLOCK_VOLUME), STATUS_SUCCESS);
    EXPECT_EQ(Control(volume, FSCTL_UNLOCK_VOLUME), STATUS_NOT_LOCKED);

    // Files open on the volume keep the lock away until it is dismounted.
    Host::SetVolumeFilesOpen('D', true);
    EXPECT_EQ(Control(volume, FSCTL_LOCK_VOLUME), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Control(volume, FSCTL_DISMOUNT_VOLUME), STATUS_SUCCESS);
    EXPECT_EQ(Control(volume, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
}

// A drive view that is starting has opened the unit but not yet named its
// open a view's; it answers the flush before a lock only once it has. The
// lock waits for that answer instead of counting the view's open against
// it, while an open of anyone else still keeps it away.
TEST_F(StorageStackTest, ALockWaitsForAStartingViewsAnswerAndCountsOnlyOtherOpens)
{
    Load();
    PFILE_OBJECT volume = Open('D');
    PFILE_OBJECT view = Open('D');
    std::vector<Host::EVolumeViewRequest> asked;
    Host::SetVolumeViewHandlers({}, [&](char letter, Host::EVolumeViewRequest request) {
        EXPECT_EQ(letter, 'D');
        asked.push_back(request);
        if (request == Host::EVolumeViewRequest::Flush && view != nullptr) {
            EXPECT_EQ(Control(view, FSCTL_QVT_ATTACH_VIEW), STATUS_SUCCESS);
        }
        return true;
    });

    EXPECT_EQ(Control(volume, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
    EXPECT_EQ(asked, std::vector<Host::EVolumeViewRequest>{Host::EVolumeViewRequest::Flush});
    EXPECT_EQ(Control(volume, FSCTL_UNLOCK_VOLUME), STATUS_SUCCESS);

    view = nullptr;
    PFILE_OBJECT other = Open('D', FILE_READ_DATA);
    EXPECT_EQ(Control(volume, FSCTL_LOCK_VOLUME), STATUS_ACCESS_DENIED);
    Close(other);
    EXPECT_EQ(Control(volume, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
    Host::SetVolumeViewHandlers({}, {});
}

// Before a medium leaves, a program's eject waits for the volume's view to
// let go; the driver's own (kernel mode, sent while the driver holds every
// user's commands) only asks, and is busy until the view has gone.
TEST_F(StorageStackTest, TheDriversOwnEjectWaitsForNoView)
{
    Load();
    PFILE_OBJECT volume = Open('D');
    using Host::EVolumeViewRequest;
    std::vector<EVolumeViewRequest> asked;
    bool gone = false;
    Host::SetVolumeViewHandlers({}, [&](char letter, EVolumeViewRequest request) {
        EXPECT_EQ(letter, 'D');
        asked.push_back(request);
        return request != EVolumeViewRequest::DetachNoWait || gone;
    });
    const auto driversEject = [&] {
        ULONG returned = 0;
        return Host::DeviceIoControl(volume, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr,
                                     KernelMode);
    };
    EXPECT_EQ(driversEject(), STATUS_DEVICE_BUSY);
    EXPECT_TRUE(mFake->units[0].loaded);
    gone = true;
    EXPECT_EQ(driversEject(), STATUS_SUCCESS);
    EXPECT_FALSE(mFake->units[0].loaded);
    mFake->Insert(0, Pattern(64 * 512));
    EXPECT_EQ(Control(volume, IOCTL_STORAGE_EJECT_MEDIA), STATUS_SUCCESS);
    EXPECT_EQ(asked, (std::vector<EVolumeViewRequest>{EVolumeViewRequest::DetachNoWait,
                                                       EVolumeViewRequest::DetachNoWait, EVolumeViewRequest::Detach}));
    Host::SetVolumeViewHandlers({}, {});
}

// A volume's flush goes to its unit as SRB_FUNCTION_FLUSH and, once the
// unit took it, into the flush record; refusals leave both alone.
TEST_F(StorageStackTest, AFlushReachesTheVolumesUnitAndIsRecorded)
{
    Load();
    PFILE_OBJECT disk = Open('D');
    PFILE_OBJECT cd = Open('E');
    EXPECT_EQ(Host::FlushBuffers(disk), STATUS_SUCCESS);
    EXPECT_EQ(Host::FlushBuffers(cd), STATUS_SUCCESS);
    EXPECT_EQ(Host::FlushBuffers(disk), STATUS_SUCCESS);
    EXPECT_EQ(mFake->units[0].flushes, 2u);
    EXPECT_EQ(mFake->units[2].flushes, 1u);
    EXPECT_EQ(Qvt::Win32::ReadVolumeFlushes(), "DED");

    const struct {
        const char* name;
        std::function<PFILE_OBJECT()> open;
        NTSTATUS status;
    } refusals[] = {
        {"an open that may not write", [&] { return Open('D', FILE_READ_DATA); }, STATUS_ACCESS_DENIED},
        {"a unit that fails the flush",
         [&] {
             mFake->units[0].nextSrbStatus = SRB_STATUS_ERROR;
             return disk;
         },
         STATUS_IO_DEVICE_ERROR},
        {"a volume dismounted under the open",
         [&] {
             PFILE_OBJECT other = Open('D');
             EXPECT_EQ(Control(disk, FSCTL_DISMOUNT_VOLUME), STATUS_SUCCESS);
             return other;
         },
         STATUS_VOLUME_DISMOUNTED},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        PFILE_OBJECT file = refusal.open();
        EXPECT_EQ(Host::FlushBuffers(file), refusal.status);
        EXPECT_EQ(mFake->units[0].flushes, 2u);
        EXPECT_EQ(Qvt::Win32::ReadVolumeFlushes(), "DED");
    }
}

// A volume's flush is its file system's too: the view is asked to write what
// it holds, unless the flush is the view's own, and a view that could not
// makes the flush fail (the unit is flushed still).
TEST_F(StorageStackTest, AVolumesFlushAsksItsViewFirstUnlessItIsTheViews)
{
    Load();
    PFILE_OBJECT volume = Open('D');
    PFILE_OBJECT view = Open('D');
    ASSERT_EQ(Control(view, FSCTL_QVT_ATTACH_VIEW), STATUS_SUCCESS);
    size_t asked = 0;
    bool viewFlushes = true;
    Host::SetVolumeViewHandlers({}, [&](char letter, Host::EVolumeViewRequest request) {
        EXPECT_EQ(letter, 'D');
        EXPECT_EQ(request, Host::EVolumeViewRequest::Flush);
        ++asked;
        return viewFlushes;
    });
    const auto flush = [&](PFILE_OBJECT file, size_t asks) {
        const size_t before = mFake->units[0].flushes;
        const NTSTATUS status = Host::FlushBuffers(file);
        EXPECT_EQ(asked, asks);
        EXPECT_EQ(mFake->units[0].flushes, before + 1);
        return status;
    };
    EXPECT_EQ(flush(volume, 1), STATUS_SUCCESS);
    EXPECT_EQ(flush(view, 1), STATUS_SUCCESS);
    viewFlushes = false;
    EXPECT_EQ(flush(volume, 2), STATUS_IO_DEVICE_ERROR);
    Host::SetVolumeViewHandlers({}, {});
}

TEST_F(StorageStackTest, EjectIsRefusedWhileRemovalIsPrevented)
{
    Load();
    PFILE_OBJECT volume = Open('D');
    const PREVENT_MEDIA_REMOVAL prevent{TRUE};
    const PREVENT_MEDIA_REMOVAL allow{FALSE};
    ASSERT_EQ(Control(volume, IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, sizeof prevent), STATUS_SUCCESS);
    EXPECT_EQ(mFake->units[0].prevent, 1u);
    EXPECT_EQ(Control(volume, IOCTL_STORAGE_EJECT_MEDIA), STATUS_DEVICE_BUSY);
    ASSERT_EQ(Control(volume, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, sizeof allow), STATUS_SUCCESS);
    EXPECT_EQ(mFake->units[0].prevent, 0u);

    // The unit's own prevention (sent past the class) answers 5/53/02.
    ASSERT_EQ(Pass(volume, {0x1E, 0, 0, 0, 1, 0}, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(Control(volume, IOCTL_STORAGE_EJECT_MEDIA), STATUS_DEVICE_BUSY);
    EXPECT_TRUE(mFake->units[0].loaded);
    EXPECT_EQ(Control(volume, IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, 0), STATUS_INVALID_PARAMETER);

    // An open that closes gives back what it prevented.
    mFake->units[0].prevent = 0;
    PFILE_OBJECT other = Open('D', FILE_READ_DATA);
    ASSERT_EQ(Control(other, IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, sizeof prevent), STATUS_SUCCESS);
    EXPECT_EQ(mFake->units[0].prevent, 1u);
    Close(other);
    EXPECT_EQ(mFake->units[0].prevent, 0u);
}

TEST_F(StorageStackTest, MediaPollsTellMediaChangesWithTheMediaBit)
{
    Load();
    Host::PollMedia(); // learns what is there
    EXPECT_EQ(mNotices.size(), 1u);
    mNotices.clear();
    mFake->Remove(0);
    mFake->Insert(2, std::vector<UCHAR>(20 * 2048));
    Host::PollMedia();
    Host::PollMedia();
    EXPECT_EQ(mNotices, (std::vector<Notice>{{false, kD, Host::DBTF_MEDIA}, {true, kE, Host::DBTF_MEDIA}}));

    // A medium that was swapped between two polls is told as both.
    mNotices.clear();
    mFake->Insert(2, std::vector<UCHAR>(30 * 2048));
    Host::PollMedia();
    EXPECT_EQ(mNotices, (std::vector<Notice>{{false, kE, Host::DBTF_MEDIA}, {true, kE, Host::DBTF_MEDIA}}));
}

TEST_F(StorageStackTest, NoticesReachEveryTopLevelWindowWithAVolumeRecord)
{
    Host::SetDeviceNoticeSink({}); // the broadcast of a host
    Qvt::Messages::test::CRecorder recorder;
    Qvt::Messages::test::CWindowThread window(recorder.Procedure(), Qvt::Messages::WindowKind::TopLevel);
    Load();
    const std::vector<Qvt::Messages::test::CReceived> received = recorder.WaitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, Qvt::Win32::WM_DEVICECHANGE);
    EXPECT_EQ(received[0].wParam, Qvt::Win32::DBT_DEVICEARRIVAL);
    Qvt::Win32::DEV_BROADCAST_VOLUME volume{};
    ASSERT_EQ(received[0].record.size(), sizeof volume);
    std::memcpy(&volume, received[0].record.data(), sizeof volume);
    EXPECT_EQ(volume.dbcv_devicetype, Qvt::Win32::DBT_DEVTYP_VOLUME);
    EXPECT_EQ(volume.dbcv_unitmask, kD | kE);
    EXPECT_EQ(volume.dbcv_flags, 0);
}

// Whether `condition` comes true within 10 s of real time.
template <class F>
bool Eventually(F condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(StorageStackTest, TheHostsPollerLooksEverySecondOfKernelClock)
{
    // Started before the driver, so that its thread is the machine's.
    ASSERT_EQ(Host::StartStorageStack(true), STATUS_SUCCESS);
    Load();
    std::mutex mutex;
    std::condition_variable changed;
    Host::SetDeviceNoticeSink([&](bool arrival, ULONG mask, USHORT flags) {
        std::lock_guard lock(mutex);
        mNotices.push_back({arrival, mask, flags});
        changed.notify_all();
    });
    {
        std::lock_guard lock(mutex);
        mNotices.clear();
    }
    // The clock moves only once the poller sleeps beside the port's timer.
    // Its first poll (a command to each unit at least) learns the media;
    // the medium leaves before the second poll.
    ASSERT_TRUE(Eventually([] { return Host::TimedWaiterCount() >= 2; }));
    const uint32_t before = mFake->Commands();
    mMachine.Advance(Host::kMediaPollMilliseconds);
    ASSERT_TRUE(Eventually([&] { return mFake->Commands() >= before + 2 && Host::TimedWaiterCount() >= 2; }));
    mFake->Remove(0);
    mMachine.Advance(Host::kMediaPollMilliseconds - 1);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(mNotices.empty());
    }
    mMachine.Advance(1);
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return !mNotices.empty(); });
    EXPECT_EQ(mNotices, (std::vector<Notice>{{false, kD, Host::DBTF_MEDIA}}));
    lock.unlock();
    EXPECT_TRUE(mMachine.UnloadDriver());
    Host::StopStorageStack();
}

TEST_F(StorageStackTest, VolumeInformationReadsLabelsOfMediaTheToolsMade)
{
    const std::string dir = Qvt::Win32::StateRoot() + "/volumes-made";
    ASSERT_TRUE(Shell("mkdir -p " + dir + "/files && echo hi > " + dir + "/files/a.txt"));
    ASSERT_TRUE(Shell("mkfs.fat -C -n FATLABEL " + dir + "/fat.img 2048"));
    ASSERT_TRUE(Shell("xorriso -as mkisofs -V ISO_LABEL -o " + dir + "/disc.iso " + dir + "/files"));
    mFake->maximumTransferLength = 4096; // reads of the class are split at it
    Load();
    mFake->Insert(0, ReadWhole(dir + "/fat.img"));
    mFake->Insert(2, ReadWhole(dir + "/disc.iso"));
    ASSERT_FALSE(mFake->units[2].medium.empty());

    Host::SVolumeInformation information;
    ASSERT_EQ(Host::QueryVolumeInformation('D', information), STATUS_SUCCESS);
    EXPECT_EQ(information.label, "FATLABEL");
    EXPECT_EQ(information.fileSystem, "FAT");
    ASSERT_EQ(Host::QueryVolumeInformation('e', information), STATUS_SUCCESS);
    EXPECT_EQ(information.label, "ISO_LABEL");
    EXPECT_EQ(information.fileSystem, "CDFS");
    EXPECT_LE(mFake->largestTransfer, 4096u);

    // What every program's GetVolumeInformationA reads once the host polled.
    Host::PollMedia();
    char label[32] = {};
    char fileSystem[16] = {};
    Qvt::Win32::DWORD serial = 0;
    ASSERT_TRUE(Qvt::Win32::GetVolumeInformationA("D:\\", label, sizeof label, &serial, nullptr, nullptr, fileSystem,
                                                  sizeof fileSystem));
    EXPECT_EQ(std::string(label), "FATLABEL");
    EXPECT_EQ(std::string(fileSystem), "FAT");
    EXPECT_NE(serial, 0u); // mkfs.fat's volume id
    ASSERT_TRUE(Qvt::Win32::GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, fileSystem,
                                                  sizeof fileSystem));
    EXPECT_EQ(std::string(label), "ISO_LABEL");

    mFake->Remove(2);
    EXPECT_EQ(Host::QueryVolumeInformation('E', information), STATUS_NO_MEDIA_IN_DEVICE);
    Host::PollMedia();
    EXPECT_FALSE(Qvt::Win32::GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(Qvt::Win32::GetLastError(), Qvt::Win32::ERROR_NOT_READY);
    mFake->units[2].exists = false;
    Rescan();
    EXPECT_FALSE(Qvt::Win32::GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(Qvt::Win32::GetLastError(), Qvt::Win32::ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Host::QueryVolumeInformation('Q', information), STATUS_NO_SUCH_DEVICE);
    mFake->Insert(0, std::vector<UCHAR>(64 * 512));
    EXPECT_EQ(Host::QueryVolumeInformation('D', information), STATUS_UNRECOGNIZED_VOLUME);
}

UNICODE_STRING Counted(std::u16string& text)
{
    UNICODE_STRING counted;
    RtlInitUnicodeString(&counted, text.c_str());
    return counted;
}

NTSTATUS ZwOpen(std::u16string name, ACCESS_MASK access, HANDLE& handle)
{
    UNICODE_STRING counted = Counted(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    return ZwCreateFile(&handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE,
                        nullptr, 0);
}

TEST_F(StorageStackTest, KernelCallersReachALetterThroughZwCalls)
{
    Load();
    HANDLE handle = nullptr;
    ASSERT_EQ(ZwOpen(u"\\??\\d:", FILE_READ_ATTRIBUTES, handle), STATUS_SUCCESS);
    IO_STATUS_BLOCK io{};
    SCSI_ADDRESS address{};
    ASSERT_EQ(ZwDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &io, IOCTL_SCSI_GET_ADDRESS, nullptr, 0,
                                    &address, sizeof address),
              STATUS_SUCCESS);
    EXPECT_EQ(io.Information, sizeof address);
    EXPECT_EQ(address.TargetId, 0);

    // A kernel caller passes a pass-through on an attribute-only open.
    UCHAR inquiry[36] = {};
    struct {
        SCSI_PASS_THROUGH_DIRECT record;
        UCHAR sense[32];
    } request{};
    request.record.Length = sizeof request.record;
    request.record.CdbLength = 6;
    request.record.Cdb[0] = 0x12;
    request.record.Cdb[4] = sizeof inquiry;
    request.record.DataIn = SCSI_IOCTL_DATA_IN;
    request.record.DataTransferLength = sizeof inquiry;
    request.record.DataBuffer = inquiry;
    ASSERT_EQ(ZwDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &io, IOCTL_SCSI_PASS_THROUGH_DIRECT,
                                    &request, sizeof request, &request, sizeof request),
              STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 8), 8), "FAKEVEND");

    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &object, nullptr), STATUS_SUCCESS);
    PDEVICE_OBJECT device = IoGetRelatedDeviceObject(static_cast<PFILE_OBJECT>(object));
    ObReferenceObject(device);
    ObDereferenceObject(object);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(device, Host::FindDevice(u"\\Device\\Harddisk0"));
    ObDereferenceObject(device);

    // A drive-map letter answers its geometry only; a free letter is nothing.
    ASSERT_EQ(ZwOpen(u"\\??\\Z:", FILE_READ_ATTRIBUTES, handle), STATUS_SUCCESS);
    DISK_GEOMETRY geometry{};
    ASSERT_EQ(ZwDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &io, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0,
                                    &geometry, sizeof geometry),
              STATUS_SUCCESS);
    EXPECT_EQ(geometry.BytesPerSector, 512u);
    EXPECT_EQ(ZwDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &io, IOCTL_SCSI_GET_ADDRESS, nullptr, 0,
                                    &address, sizeof address),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &object, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(ZwOpen(u"\\??\\Q:", FILE_READ_ATTRIBUTES, handle), STATUS_OBJECT_NAME_NOT_FOUND);
}

} // namespace
} // namespace Nt
