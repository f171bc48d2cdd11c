// The mount service of the NT build on the test machine, through the control
// protocol, over the driver's unit table with fake units and an image chain
// of the test's own: the worker and its work types, the sender's identity
// around file work (as root, like CI), the occupied unit, unmounting one or
// every unit, the driver's own CD reads with their time bound, and a worker
// that cannot start; and, with the driver's own disk units under the storage
// stack, unmounting every unit while another holder locks one volume.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Kernel/CallFaults.h"
#include "Platform/Kernel/KernelClock.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/ZwDevice.h"
#include "Platform/Kernel/tests/Machine.h"
#include "QvtDriver/QvtDriverNT/CdromUnit.h"
#include "QvtDriver/QvtDriverNT/DiskMedium.h"
#include "QvtDriver/QvtDriverNT/DriverEntry.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/MountFacade.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/UnitTable.h"
#include "QvtDriver/QvtDriverNT/tests/ControlRequests.h"
#include "QvtDriver/QvtDriverNT/tests/DriveLetters.h"
#include "QvtDriver/QvtDriverNT/tests/DriverFakes.h"
#include "QvtDriver/QvtDriverNT/tests/DriverTestSupport.h"
#include "QvtDriver/QvtDriverNT/tests/RegistryBlob.h"
#include "QvtDriver/QvtDriverNT/tests/TestStreams.h"
#include "QvtDriver/QvtDriverNT/tests/UnitTestKit.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"

namespace Qvt::test {
namespace {

using Nt::test::Machine;
using Nt::test::UserBuffers;

constexpr uint32_t kAccessDenied = 0xC0000022;

// The test's image chain: the "mount info" is a Windows path whose file the
// chain opens as whoever runs it. The medium is an encrypted file disk; a
// leading '+' makes it a memory disk, '=' a file disk without a cipher, '%'
// a compressed CD image; a leading '!' is a damaged blob.
class CTestMedium : public CQvtMedium {
public:
    CErrorState Read(Nt::PSCSI_REQUEST_BLOCK, uint32_t, uint32_t, uint8_t, uint8_t, uint8_t) override
    {
        return CErrorState(eQvtError_NotImplemented);
    }
    CErrorState Write(Nt::PSCSI_REQUEST_BLOCK, uint32_t, uint32_t) override
    {
        return CErrorState(eQvtError_NotImplemented);
    }
    CErrorState Flush(Nt::PSCSI_REQUEST_BLOCK) override { return {}; }

    CFile file;
};

// A compressed CD image of one sector, named by its control file.
class CTestCdromMountInfo : public CQvtFileCdromMountInfo {
public:
    explicit CTestCdromMountInfo(const char* controlFile)
    {
        SetCompressAlgorithm(1);
        EXPECT_EQ(SetControlFilePath(controlFile), CErrorState());
    }
    uint64_t GetSectorCount() const override { return 1; }
};

struct ChainLog {
    std::vector<std::string> opened;
    uint32_t calls = 0;
};
ChainLog gChain;

CErrorState OpenTestChain(const uint8_t*, uint32_t, const uint8_t* mountInfo, uint32_t mountInfoLength,
                          CQvtMedium** medium, bool skipOpen)
{
    ++gChain.calls;
    *medium = nullptr;
    std::string text(reinterpret_cast<const char*>(mountInfo), mountInfoLength);
    if (skipOpen || text.empty() || text[0] == '!')
        return CErrorState(eQvtError_ImageCorrupt);
    auto* made = new CTestMedium;
    const char kind = text[0];
    if (kind == '+' || kind == '=' || kind == '%')
        text.erase(0, 1);
    CQvtDeviceMountInfo* info = nullptr;
    if (kind == '%') {
        info = new CTestCdromMountInfo(text.c_str());
    } else {
        std::unique_ptr<CQvtDeviceMountInfo> disk = MakeMountInfo(1, kind == '+');
        if (kind != '+' && kind != '=')
            static_cast<CQvtFileDiskMountInfo*>(disk.get())->SetCipherAlgorithm(1);
        info = disk.release();
    }
    EXPECT_EQ(made->Attach(info, nullptr), CErrorState());
    const CErrorState opened = made->file.Open(text.c_str(), CFILE_READ_ONLY);
    if (opened.IsError()) {
        delete made;
        return opened;
    }
    gChain.opened.push_back(text);
    *medium = made;
    return {};
}

using Bytes = std::vector<uint8_t>;

struct Reply {
    Bytes block;
    CErrorState Result() const { return ResultOf(block); }
};

constexpr QvtUnitAddress At(uint8_t target)
{
    return MakeUnitAddress(0, target, 0);
}

class MountServiceTest : public DriverTest {
protected:
    void SetUp() override
    {
        mWorld = &FakeWorld::Install(true);
        // The NT build's own mount service.
        mWorld->ntPieces = true;
        mWorld->newAspiLayer = &NewFakeAspiLayer;
        mWorld->openChain = &OpenTestChain;
        gChain = {};
        mSender = Machine::CreateProcess({0, 0, {}});
    }

    // Unloading checks that no pool block and no thread is left; between
    // requests the timer list holds only the adapter's own node.
    void TearDown() override
    {
        if (mMachine.Loaded()) {
            EXPECT_EQ(CQvtTimerList::Instance()->Count(), 1u) << "a unit left its timer node listed";
            EXPECT_TRUE(mMachine.UnloadDriver());
        }
        EXPECT_TRUE(mWorld->madeUnits.empty());
        Machine::ExitProcess(mSender);
        Nt::Host::ClearCallFaults();
        FakeWorld::Uninstall();
    }

    // The driver with the units the saved list names.
    void Load(const std::vector<std::pair<bool, uint8_t>>& units)
    {
        Bytes value = {12, 0, 1, 0, 0, 0, 0, 0, static_cast<uint8_t>(units.size()), 0, 0, 0};
        for (const auto& [isDisk, target] : units)
            value.insert(value.end(), {static_cast<uint8_t>(isDisk ? 0 : 1), 0, target, 0});
        WriteScrambledValue(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\qvtarken\\Parameters",
                            u"Configuration", value);
        ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
        mMachine.Advance(1);
        mPort = PortDeviceName(mMachine.FirstPort().Number());
    }

    // Sends the block as `process` while the clock moves on, tick by tick,
    // until the answer is back.
    Reply Send(Bytes block, Nt::ULONG process = 0, const UserBuffers* buffers = nullptr)
    {
        return {SendWhileTicking(mMachine, process != 0 ? process : mSender, mPort, block, buffers)};
    }

    CErrorState Mount(uint8_t target, const std::string& mountInfo, Nt::ULONG process = 0)
    {
        Bytes info(mountInfo.begin(), mountInfo.end());
        UserBuffers buffers;
        Bytes block = Block(eQvtDriverCmd_Mount, QvtMountBlock::kSize);
        StoreLE32(block.data() + QvtMountBlock::kAddress, At(target));
        StoreLE32(block.data() + QvtMountBlock::kMountInfo,
                  buffers.RegisterBuffer(info.data(), static_cast<Nt::ULONG>(info.size())));
        StoreLE32(block.data() + QvtMountBlock::kMountInfoLength, static_cast<uint32_t>(info.size()));
        return Send(block, process, &buffers).Result();
    }

    CErrorState Unmount(QvtUnitAddress address, uint8_t force = 0)
    {
        if (address == kQvtAllUnits)
            return Send(Block(eQvtDriverCmd_UnmountAll, 16)).Result();
        Bytes block = Block(eQvtDriverCmd_Unmount, QvtUnitForceBlock::kSize);
        StoreLE32(block.data() + QvtUnitForceBlock::kAddress, address);
        block[QvtUnitForceBlock::kForce] = force;
        return Send(block).Result();
    }

    CErrorState ReadCd(uint8_t target, uint8_t mode, uint32_t first, uint32_t count, Bytes& data)
    {
        UserBuffers buffers;
        data.assign(size_t{count} * 2352, 0xEE);
        Bytes block = Block(eQvtDriverCmd_ReadCdSectors, QvtReadCdSectorsBlock::kSize);
        StoreLE32(block.data() + QvtReadCdSectorsBlock::kAddress, At(target));
        block[QvtReadCdSectorsBlock::kMode] = mode;
        StoreLE32(block.data() + QvtReadCdSectorsBlock::kBuffer,
                  buffers.RegisterBuffer(data.data(), static_cast<Nt::ULONG>(data.size())));
        StoreLE32(block.data() + QvtReadCdSectorsBlock::kFirstSector, first);
        StoreLE32(block.data() + QvtReadCdSectorsBlock::kSectorCount, count);
        StoreLE32(block.data() + QvtReadCdSectorsBlock::kBytesPerSector, 2352);
        return Send(block, 0, &buffers).Result();
    }

    CFakeUnit* UnitAt(uint8_t target) const
    {
        for (CFakeUnit* unit : mWorld->madeUnits)
            if (unit->TargetId() == target)
                return unit;
        return nullptr;
    }

    std::string MakeImage(const std::string& name, uid_t owner)
    {
        const std::string path = HostPath(name);
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        return WindowsPath(path);
    }

    Machine mMachine;
    FakeWorld* mWorld = nullptr;
    std::u16string mPort;
    Nt::ULONG mSender = 0;
};

TEST_F(MountServiceTest, MountAttachesTheChainsMediumWithItsSaveFlagAndRefusesAnOccupiedUnit)
{
    Load({{true, 0}, {false, 1}, {true, 2}});
    const std::string plain = MakeImage("plain.qvt", 0);
    const std::string encrypted = MakeImage("encrypted.qvt", 0);

    EXPECT_EQ(Mount(0, "=" + plain), CErrorState());
    CFakeUnit* disk = UnitAt(0);
    ASSERT_NE(disk->medium, nullptr);
    EXPECT_TRUE(disk->savedImageInfo);

    // The old image stays; nothing of the new one is opened.
    EXPECT_EQ(Mount(0, encrypted), CErrorState(eQvtError_InvalidArgument, 0xC0000038));
    EXPECT_EQ(gChain.calls, 1u);
    EXPECT_TRUE(static_cast<CTestMedium*>(disk->medium)->file.IsOpened());

    EXPECT_EQ(Mount(1, encrypted), CErrorState());
    EXPECT_FALSE(UnitAt(1)->savedImageInfo);

    // No unit there; a damaged blob; a missing file: the chain's errors,
    // nothing attached.
    EXPECT_EQ(Mount(5, plain), CErrorState(eQvtError_InvalidArgument));
    EXPECT_EQ(Mount(2, "!damaged"), CErrorState(eQvtError_ImageCorrupt));
    EXPECT_EQ(Mount(2, WindowsPath(HostPath("missing.qvt"))).ErrorCode(), eQvtError_FileOpen);
    // A unit that refuses the medium leaves it to the service, which
    // destroys it (the machine finds no pool block left at the end).
    UnitAt(2)->attachAnswer = CErrorState(eQvtError_ThreadFailed, 5);
    EXPECT_EQ(Mount(2, plain), CErrorState(eQvtError_ThreadFailed, 5));
    EXPECT_EQ(UnitAt(2)->medium, nullptr);
    EXPECT_FALSE(UnitAt(2)->HoldsMedium());
}

TEST_F(MountServiceTest, QueryListEjectAndLoadAnswerAtOnce)
{
    Load({{true, 0}, {false, 1}, {true, 2}});
    const std::string image = MakeImage("query.qvt", 0);
    ASSERT_EQ(Mount(1, "%" + image), CErrorState());
    EXPECT_TRUE(UnitAt(1)->savedImageInfo);
    UnitAt(2)->ChangeFlags(CQvtLogicalUnit::kRemovalPending, 0);
    mWorld->getUnitDriveLetter = [](CQvtLogicalUnit* unit, uint8_t& letter) {
        letter = unit->TargetId() == 1 ? 'F' : 0;
        return unit->TargetId() == 1 ? CErrorState() : CErrorState(eQvtError_DriverObject, 7);
    };

    UserBuffers buffers;
    Bytes info(QvtDeviceInfo::kSize, 0xAB);
    Bytes block = Block(eQvtDriverCmd_QueryDevice, QvtQueryDeviceBlock::kSize);
    StoreLE32(block.data() + QvtQueryDeviceBlock::kAddress, At(1));
    StoreLE32(block.data() + QvtQueryDeviceBlock::kDeviceInfo,
              buffers.RegisterBuffer(info.data(), static_cast<Nt::ULONG>(info.size())));
    EXPECT_EQ(Send(block, 0, &buffers).Result(), CErrorState());
    Bytes expected(QvtDeviceInfo::kSize, 0);
    StoreLE32(expected.data(), At(1));
    StoreLE32(expected.data() + QvtDeviceInfo::kUnitKind, 1);
    expected[QvtDeviceInfo::kImageAttached] = 1;
    expected[QvtDeviceInfo::kMediumInDrive] = 1;
    expected[QvtDeviceInfo::kReadOnly] = 1;
    expected[QvtDeviceInfo::kCompressed] = 1;
    expected[QvtDeviceInfo::kDriveLetter] = 'F';
    std::copy(image.begin(), image.end(), expected.begin() + QvtDeviceInfo::kImagePath);
    EXPECT_EQ(info, expected);

    // A drive-letter error is the answer; the record is filled all the same.
    StoreLE32(block.data() + QvtQueryDeviceBlock::kAddress, At(0));
    EXPECT_EQ(Send(block, 0, &buffers).Result(), CErrorState(eQvtError_DriverObject, 7));
    EXPECT_EQ(LoadLE32(info.data()), At(0));
    EXPECT_EQ(info[QvtDeviceInfo::kImageAttached], 0);

    // The list leaves out the surplus unit.
    Bytes entries(4 * QvtDeviceListEntry::kSize, 0);
    Bytes list = Block(eQvtDriverCmd_ListDevices, QvtListDevicesBlock::kSize);
    StoreLE32(list.data() + QvtListDevicesBlock::kEntries,
              buffers.RegisterBuffer(entries.data(), static_cast<Nt::ULONG>(entries.size())));
    StoreLE32(list.data() + QvtListDevicesBlock::kCapacity, 1);
    EXPECT_EQ(Send(list, 0, &buffers).Result(), CErrorState(eQvtError_BufferTooSmall));
    StoreLE32(list.data() + QvtListDevicesBlock::kCapacity, 4);
    const Reply listed = Send(list, 0, &buffers);
    EXPECT_EQ(listed.Result(), CErrorState());
    EXPECT_EQ(LoadLE32(listed.block.data() + QvtListDevicesBlock::kWritten), 2u);
    const Bytes golden = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1};
    EXPECT_EQ(Bytes(entries.begin(), entries.begin() + 20), golden);

    Bytes eject = Block(eQvtDriverCmd_Eject, QvtUnitForceBlock::kSize);
    StoreLE32(eject.data() + QvtUnitForceBlock::kAddress, At(9));
    EXPECT_EQ(Send(eject).Result(), CErrorState(eQvtError_InvalidArgument));
    Bytes load = Block(eQvtDriverCmd_LoadMedium, QvtUnitBlock::kSize);
    StoreLE32(load.data() + QvtUnitBlock::kAddress, At(0));
    EXPECT_EQ(Send(load).Result(), CErrorState());
    EXPECT_NE(UnitAt(0)->Flags() & CQvtLogicalUnit::kMediumInDrive, 0u);
}

TEST_F(MountServiceTest, UnmountReleasesOneUnitOrEveryUnitKeepingTheirRecords)
{
    Load({{true, 0}, {true, 1}, {false, 2}});
    EXPECT_EQ(Unmount(At(1), 1), CErrorState());
    EXPECT_EQ(UnitAt(1)->releases, (std::vector<std::pair<bool, bool>>{{true, true}}));
    EXPECT_EQ(Unmount(At(7)), CErrorState(eQvtError_InvalidArgument));

    // One unit refuses: its error is the answer, the others are released,
    // every unit keeps its saved record.
    UnitAt(1)->releases.clear();
    UnitAt(1)->releaseAnswer = CErrorState(eQvtError_EjectFailed);
    EXPECT_EQ(Unmount(kQvtAllUnits), CErrorState(eQvtError_EjectFailed));
    for (uint8_t target = 0; target < 3; ++target)
        EXPECT_EQ(UnitAt(target)->releases, (std::vector<std::pair<bool, bool>>{{false, false}})) << int{target};
}

TEST_F(MountServiceTest, DeviceCountsAndSurplusRemovalRunThroughTheWorker)
{
    Load({{true, 0}, {false, 1}});
    Bytes block = Block(eQvtDriverCmd_SetDeviceCount, QvtSetDeviceCountBlock::kSize);
    StoreLE32(block.data() + QvtSetDeviceCountBlock::kDiskCount, 2);
    StoreLE32(block.data() + QvtSetDeviceCountBlock::kCdCount, 0);
    EXPECT_EQ(Send(block).Result(), CErrorState());
    EXPECT_EQ(mMachine.FirstPort().Rescans(), 2u);
    ASSERT_NE(UnitAt(2), nullptr);
    EXPECT_NE(UnitAt(1)->Flags() & CQvtLogicalUnit::kGone, 0u);

    EXPECT_EQ(Send(Block(eQvtDriverCmd_DeleteSurplusUnits, 16)).Result(), CErrorState());
    EXPECT_EQ(UnitAt(1), nullptr);
    EXPECT_EQ(CQvtUnitTable::Instance()->CountUnits(true), 2u);
}

TEST_F(MountServiceTest, ReadCdSectorsReadsThroughTheCdUnitWithinItsTimeBound)
{
    Load({{true, 0}, {false, 1}});
    Bytes data;
    EXPECT_EQ(ReadCd(0, 1, 0, 1, data), CErrorState(eQvtError_InvalidArgument));
    EXPECT_EQ(ReadCd(1, 0, 0, 1, data), CErrorState(eQvtError_NotImplemented));

    EXPECT_EQ(ReadCd(1, 1, 0x1234, 3, data), CErrorState());
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(data[i * 2352 + 100], static_cast<uint8_t>(0x34 + i));

    // A read the unit never ends is answered after 30 s of kernel clock; the
    // next read has a request of its own and is right.
    CFakeUnit* cd = UnitAt(1);
    cd->holdInternalReads = true;
    EXPECT_EQ(ReadCd(1, 1, 7, 1, data), CErrorState(eQvtError_FileRead));
    Nt::PSCSI_REQUEST_BLOCK late = cd->heldRead;
    ASSERT_NE(late, nullptr);
    cd->holdInternalReads = false;
    EXPECT_EQ(ReadCd(1, 1, 9, 2, data), CErrorState());
    EXPECT_EQ(data[2352 + 5], 10);
    // The late completion ends nothing of the next read.
    cd->EndHeldRead();
    EXPECT_EQ(ReadCd(1, 1, 20, 1, data), CErrorState());
    EXPECT_EQ(data[0], 20);
}

// The driver's own CD unit behind commands 13 and 18: a read of a unit
// without a medium ends at once, not at the time bound; the end of a play
// completes the unit's audio status.
TEST_F(MountServiceTest, TheCdUnitEndsEveryReadAndTakesTheEndOfAPlay)
{
    mWorld->driverUnits = true;
    Load({{false, 1}});
    auto* cd = static_cast<CQvtCdromUnit*>(CQvtUnitTable::Instance()->FindUnit(At(1), false));
    ASSERT_NE(cd, nullptr);

    Bytes data;
    const Nt::ULONGLONG before = Nt::KeQueryInterruptTime();
    EXPECT_EQ(ReadCd(1, 1, 0, 2, data), CErrorState(eQvtError_FileRead));
    EXPECT_LT(Nt::KeQueryInterruptTime() - before, 10ull * 10000000) << "answered well within the 30 s bound";
    EXPECT_EQ(data[0], 0xEE) << "nothing written";

    EXPECT_EQ(cd->AudioStatus(), CQvtCdromUnit::kAudioNoStatus);
    Bytes finished = Block(eQvtDriverCmd_PlayFinished, QvtPlayFinishedBlock::kSize);
    StoreLE32(finished.data() + QvtPlayFinishedBlock::kAddress, At(1));
    StoreLE32(finished.data() + QvtPlayFinishedBlock::kKind, kQvtNoticeStop);
    EXPECT_EQ(Send(finished).Result(), CErrorState());
    EXPECT_EQ(cd->AudioStatus(), CQvtCdromUnit::kAudioCompleted);
}

TEST_F(MountServiceTest, AWorkerThatCannotStartAnswersAtOnce)
{
    Load({{true, 0}, {false, 1}});
    mMachine.FailCall(Nt::Host::ECall::CreateSystemThread, 1, Nt::STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Unmount(At(0)).ErrorCode(), eQvtError_ThreadFailed);
    EXPECT_TRUE(UnitAt(0)->releases.empty());
    EXPECT_EQ(Unmount(At(0)), CErrorState());
}

constexpr uint64_t kMemoryDiskSectors = 64;

// A chain that makes a memory disk of its own whatever the blob says.
CErrorState OpenMemoryDisk(const uint8_t*, uint32_t, const uint8_t*, uint32_t, CQvtMedium** medium, bool)
{
    *medium = nullptr;
    std::unique_ptr<CQvtDeviceMountInfo> info = MakeMountInfo(kMemoryDiskSectors);
    auto stream = std::make_unique<CMemoryStream>(info.get(), kMemoryDiskSectors * 512);
    auto made = std::make_unique<CQvtDiskMedium>();
    CErrorState error = made->ErrorState();
    if (error.IsntError())
        error = made->Attach(info.get(), stream.get());
    if (error.IsError())
        return error;
    info.release();
    stream.release();
    *medium = made.release();
    return {};
}

// The driver's own disk units, each holding a memory disk, under the storage
// stack, whose drive letters eject them.
class MountStorageTest : public MountServiceTest {
protected:
    void SetUp() override
    {
        MountServiceTest::SetUp();
        mWorld->driverUnits = true;
        mWorld->openChain = &OpenMemoryDisk;
        mWorld->ejectUnitMedium = [this](CQvtLogicalUnit* unit) { return EjectThroughLetter(Letter(unit->TargetId())); };
    }

    void TearDown() override
    {
        Nt::Host::StopStorageStack();
        MountServiceTest::TearDown();
    }

    void LoadWithStorage(const std::vector<std::pair<bool, uint8_t>>& units)
    {
        Load(units);
        ASSERT_EQ(Nt::Host::StartStorageStack(false), Nt::STATUS_SUCCESS);
    }

    char Letter(uint8_t target) const { return Nt::Host::DriveLetterOf(mMachine.FirstPort().Number(), 0, target, 0); }

    static bool HasRecord(uint8_t target)
    {
        const std::u16string key = u"\\Device_00_0" + std::u16string(1, static_cast<char16_t>(u'0' + target)) + u"_00";
        return ReadScrambledValue(kParameters + key, u"ImageInfo").has_value();
    }

    bool Holds(uint8_t target) const { return CQvtUnitTable::Instance()->FindUnit(At(target), false)->HoldsMedium(); }

    static inline const std::u16string kParameters =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\qvtarken\\Parameters";
};

TEST_F(MountStorageTest, UnmountAllAnswersTheBusyUnitsErrorAndReleasesTheOthers)
{
    LoadWithStorage({{true, 0}, {true, 1}, {true, 2}});
    for (uint8_t target = 0; target < 3; ++target) {
        ASSERT_EQ(Mount(target, "memory disk"), CErrorState()) << int{target};
        EXPECT_TRUE(HasRecord(target));
    }

    // Another holder locks the volume on the second unit.
    const char busy = Letter(1);
    ASSERT_NE(busy, 0);
    Nt::HANDLE holder = nullptr;
    ASSERT_EQ(OpenLetter(busy, holder), Nt::STATUS_SUCCESS);
    Nt::IO_STATUS_BLOCK io{};
    ASSERT_EQ(Nt::ZwFsControlFile(holder, nullptr, nullptr, nullptr, &io, Nt::FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0),
              Nt::STATUS_SUCCESS);

    EXPECT_EQ(Unmount(kQvtAllUnits), CErrorState(eQvtError_DriverIop, static_cast<uint32_t>(Nt::STATUS_DEVICE_BUSY)));
    EXPECT_FALSE(Holds(0));
    EXPECT_TRUE(Holds(1));
    EXPECT_FALSE(Holds(2));
    for (uint8_t target = 0; target < 3; ++target)
        EXPECT_TRUE(HasRecord(target)) << int{target};

    // Once the holder lets go, an unmount of that unit releases it and
    // forgets its record.
    Nt::ZwClose(holder);
    EXPECT_EQ(Unmount(At(1)), CErrorState());
    EXPECT_FALSE(Holds(1));
    EXPECT_FALSE(HasRecord(1));
    EXPECT_TRUE(HasRecord(0));
}

class MountImpersonationTest : public MountServiceTest {
protected:
    void SetUp() override
    {
        MountServiceTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to take another identity";
        ASSERT_EQ(::chmod(StateRootPath().c_str(), 0711), 0);
    }
};

TEST_F(MountImpersonationTest, FileWorkRunsAsTheSenderAndRootsDeviceCountAsTheDriver)
{
    Load({{true, 0}, {true, 1}});
    const std::string image = MakeImage("own.qvt", 12345);
    const Nt::ULONG owner = Machine::CreateProcess({12345, 12345, {}});
    const Nt::ULONG stranger = Machine::CreateProcess({23456, 23456, {}});

    EXPECT_EQ(Mount(1, image, stranger), CErrorState(eQvtError_FileOpen, kAccessDenied));
    EXPECT_EQ(Mount(0, image, owner), CErrorState());

    // The unit table is root's: another user's change is refused, and the
    // units root asks for are made as the driver, not as the sender.
    Bytes block = Block(eQvtDriverCmd_SetDeviceCount, QvtSetDeviceCountBlock::kSize);
    StoreLE32(block.data() + QvtSetDeviceCountBlock::kDiskCount, 2);
    StoreLE32(block.data() + QvtSetDeviceCountBlock::kCdCount, 1);
    std::vector<long> madeAs;
    mWorld->onUnitMade = [&] { madeAs.push_back(::syscall(SYS_setfsuid, -1)); };
    EXPECT_EQ(Send(block, stranger).Result(), CErrorState(eQvtError_FileOpen, kAccessDenied));
    EXPECT_TRUE(madeAs.empty());
    const Nt::ULONG administrator = Machine::CreateProcess({0, 0, {}});
    EXPECT_EQ(Send(block, administrator).Result(), CErrorState());
    EXPECT_EQ(madeAs, std::vector<long>{static_cast<long>(::geteuid())});

    Machine::ExitProcess(owner);
    Machine::ExitProcess(stranger);
    Machine::ExitProcess(administrator);
}

TEST_F(MountImpersonationTest, ASenderGoneBeforeItsWorkRunsIsRefused)
{
    Load({{true, 0}, {false, 1}});
    CQvtMountService& service = *CQvtMountFacade::Instance()->InnerObject();
    static std::mutex mutex;
    static std::vector<CErrorState> results;
    results.clear();
    QvtControlRequest request;
    request.completion = [](QvtControlRequest& done) {
        std::lock_guard lock(mutex);
        results.push_back(done.result);
    };
    auto count = [] {
        std::lock_guard lock(mutex);
        return results.size();
    };

    // The first item holds the worker in its wait for the bus; the second is
    // queued for a sender that then exits.
    const Nt::ULONG sender = Machine::CreateProcess({12345, 12345, {}});
    bool pending = false;
    ASSERT_EQ(service.QueueSetCounts(request, 1, 2, pending), CErrorState());
    {
        Nt::Host::CProcessScope scope(sender);
        ASSERT_EQ(service.QueueDeleteSurplus(request, pending), CErrorState());
    }
    Machine::ExitProcess(sender);
    for (uint32_t tick = 0; count() < 2 && tick < 10000; ++tick)
        mMachine.Advance(1);
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(results[0], CErrorState());
    EXPECT_EQ(results[1].ErrorCode(), eQvtError_CipherOperation);
}

} // namespace
} // namespace Qvt::test
