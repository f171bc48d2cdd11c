// The Windows 9x road end to end, in two processes: the host program runs
// the Windows 9x driver ("--platform 9x") on the test's own root, with a
// scaled clock and the peer endpoint, and this process, which the root
// says runs Windows 98, reaches it through "\\.\SCSIPORT" as the core
// library does. Images are mounted through the exports; what the units then
// hold is read through their letters with Linux SCSI tools (the sg shim) and
// judged against the files, by fsck.fat and byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Base/LastError.h"
#include "Base/LittleEndian.h"
#include "Platform/Win32/DriverDevice.h"
#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "Platform/Win32/SyncApi.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/DriverAPI/SrbIoControl.h"
#include "Shared/Image/QvtStream.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Core {
namespace {

using test::CommandResult;
using test::IsoBytes;

// The host's clock runs this many times as fast: the five seconds of the
// eject grace pass in two and a half.
constexpr int kClockSpeedup = 2;

// The test's root says the system is Windows 98 before anything of the
// test reads it (a base constructed before the fixture's).
struct SWindows98Root {
    SWindows98Root()
    {
        const std::filesystem::path root = test::StateRootPath();
        std::filesystem::create_directories(root / "config");
        std::ofstream(root / "config" / "windows-version") << "9x 4.10.1998\n";
    }
};

// GetVersion as the core sends it: the request header and the block.
std::vector<uint8_t> VersionRequest()
{
    std::vector<uint8_t> request(SrbIoControl::kSize + QvtGetVersionBlock::kSize);
    SrbIoControl::Fill(request.data(), QvtGetVersionBlock::kSize);
    StoreLE32(request.data() + SrbIoControl::kSize + DriverCommandHeader::kMagicOffset, DriverCommandHeader::kMagic);
    StoreLE32(request.data() + SrbIoControl::kSize + DriverCommandHeader::kCommandOffset, eQvtDriverCmd_GetVersion);
    return request;
}

class Win9xHost : private SWindows98Root, public test::DriverHostTest {
protected:
    std::vector<std::string> HostOptions() const override
    {
        return {"--platform", "9x", "--sg-peer", "--clock-speedup", std::to_string(kClockSpeedup)};
    }
    void PrepareRoot() override { mHost.LogTo(HostLog().string()); }
    std::filesystem::path HostLog() const { return Root() / "host.log"; }

    // An AES file disk whose plain data is a FAT volume mkfs.fat made.
    IsoBytes CreateMkfsDisk(const std::string& name, uint64_t size)
    {
        const std::filesystem::path plain = Root() / (name + ".plain");
        const CommandResult made = test::RunCommand("mkfs.fat -C " + test::Quoted(plain.string()) + " " +
                                                    std::to_string(size / 1024));
        EXPECT_EQ(made.exitCode, 0) << made.output;
        IsoBytes data = test::ReadHostFile(plain.string());
        EXPECT_EQ(data.size(), size);
        CreateFileDisk(name, size, test::kDriverHostPassphrase, 1, [&data](CQvtStream& stream) {
            return stream.Write(static_cast<uint32_t>(data.size()), data.data());
        });
        return data;
    }

    // Waits until the eject grace of every unit mounted so far has passed.
    static void WaitOutTheGrace()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5001 / kClockSpeedup + 100));
    }

    CErrorState Mount(QvtUnitAddress unit, const std::string& image)
    {
        CErrorState error(1, 1);
        QvtMountImage(&error, mDriver, mMutex, &unit, StoredPath(image).c_str(), nullptr, nullptr);
        return error;
    }

    void ExpectAttached(QvtUnitAddress unit, const std::string& image)
    {
        QvtDeviceInfo info{};
        ASSERT_EQ(mDriver->QueryDevice(unit, &info), CErrorState());
        EXPECT_EQ(info.bytes[QvtDeviceInfo::kImageAttached], 1);
        const auto* path = reinterpret_cast<const char*>(info.bytes + QvtDeviceInfo::kImagePath);
        EXPECT_EQ(std::string(path, strnlen(path, QvtDeviceInfo::kImagePathSize)), StoredPath(image));
    }
};

TEST_F(Win9xHost, ImagesMountAndReadThroughTheScsiPortVxdAndComeBackAfterARestart)
{
    constexpr uint64_t kDiskSize = 8 << 20;
    CErrorState error(1, 1);
    uint32_t version = 0;
    EXPECT_EQ(*QvtCheckDriverVersion(&error, mDriver, mMutex, &version), CErrorState());
    EXPECT_EQ(version, 0x01000000u);

    // An encrypted file disk: the unit serves exactly the plain volume, on
    // the letter the driver reports.
    const IsoBytes plain = CreateMkfsDisk("disk", kDiskSize);
    QvtUnitAddress disk = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindDisk, disk));
    ASSERT_EQ(MountWithPassphrase(disk, "disk.qvt"), CErrorState());
    const char diskLetter = DriveLetter(disk);
    ASSERT_GE(diskLetter, 'C');
    const std::filesystem::path dump = Root() / "dump.img";
    ASSERT_NO_FATAL_FAILURE(Dump(diskLetter, dump, 512));
    EXPECT_TRUE(test::ReadHostFile(dump.string()) == plain) << "the unit served other bytes than the plain volume";
    const CommandResult fsck = test::RunCommand("fsck.fat -n " + test::Quoted(dump.string()));
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;

    // An ISO on the CD unit reads back as its file; the driver's own CD
    // reads, which ask for sound, refuse its data track as on NT.
    const std::filesystem::path iso = Root() / "disc.iso";
    test::MakeCookedIso((Root() / "iso-work").string(), iso.string());
    const IsoBytes file = test::ReadHostFile(iso.string());
    QvtUnitAddress cd = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindCd, cd));
    ASSERT_EQ(Mount(cd, "disc.iso"), CErrorState());
    const char cdLetter = DriveLetter(cd);
    ASSERT_GE(cdLetter, 'C');
    ASSERT_NO_FATAL_FAILURE(Dump(cdLetter, Root() / "dump.iso", 2048));
    EXPECT_TRUE(test::ReadHostFile((Root() / "dump.iso").string()) == file);
    std::vector<uint8_t> sectors(2 * 2352, 0xEE);
    EXPECT_EQ(mDriver->ReadCdSectors(cd, 1, sectors.data(), 16, 2, 2352), CErrorState(eQvtError_FileRead));

    // The host stops with both mounted and leaves nothing behind. Started
    // again, it brings the units back, and the ISO on its unit, whose files
    // the first read opens as the driver; the disk's key left with the
    // host that held it.
    QvtDestroyDriverAPI(std::exchange(mDriver, nullptr), mMutex);
    EXPECT_EQ(mHost.Stop(), 0);
    for (const char* left : {"run/qvtarken.sock", "run/qvtarken.lock"})
        EXPECT_FALSE(std::filesystem::exists(Root() / left)) << left;
    {
        // What the driver still held of the system at its unload.
        std::ifstream in(HostLog());
        const std::string said((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(said.find("still held"), std::string::npos) << said;
    }
    ASSERT_TRUE(mHost.Start(QVT_HOST, HostOptions()));
    QvtCreateDriverAPI(&error, &mDriver, &mMutex);
    ASSERT_EQ(error, CErrorState());
    ExpectAttached(cd, "disc.iso");
    ASSERT_EQ(DriveLetter(cd), cdLetter);
    // An eject so soon after the attach succeeds, and the medium stays.
    const std::string device = std::string("/dev/qvtsg/") + cdLetter;
    Tool("sg_turs " + device); // the attach's unit attention
    const CommandResult early = Tool("sg_start --eject " + device);
    EXPECT_EQ(early.exitCode, 0) << early.output;
    EXPECT_EQ(Tool("sg_turs " + device).exitCode, 0) << "the medium left inside the grace";
    QvtDeviceInfo info{};
    ASSERT_EQ(mDriver->QueryDevice(cd, &info), CErrorState());
    EXPECT_EQ(info.bytes[QvtDeviceInfo::kMediumInDrive], 1);
    ASSERT_NO_FATAL_FAILURE(Dump(cdLetter, Root() / "dump.iso", 2048));
    EXPECT_TRUE(test::ReadHostFile((Root() / "dump.iso").string()) == file);
    EXPECT_EQ(Units().size(), 2u);
    ASSERT_EQ(mDriver->QueryDevice(disk, &info), CErrorState());
    EXPECT_EQ(info.bytes[QvtDeviceInfo::kImageAttached], 0);

    // After the grace the unmount's eject, through DOS in the host's
    // VWIN32, takes the medium out, and the driver lets the image go.
    WaitOutTheGrace();
    Unmount(cd);
    EXPECT_NE(Tool("sg_turs " + device).exitCode, 0) << "a medium is left";
}

TEST_F(Win9xHost, APlayThroughTheShimSignalsTheEventOpenVxDHandleMade)
{
    const std::filesystem::path iso = Root() / "disc.iso";
    test::MakeCookedIso((Root() / "iso-work").string(), iso.string());
    QvtUnitAddress cd = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindCd, cd));
    ASSERT_EQ(Mount(cd, "disc.iso"), CErrorState());
    const char letter = DriveLetter(cd);

    const Win32::HANDLE event = Win32::CreateEventA(nullptr, Win32::FALSE, Win32::FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const Win32::DWORD vxdHandle = Win32::OpenVxDHandle(event);
    ASSERT_NE(vxdHandle, 0u);
    EXPECT_EQ(Win32::OpenVxDHandle(mMutex), 0u) << "a mutex is no event";
    ASSERT_EQ(mDriver->SetNotifyEvent(reinterpret_cast<Win32::HANDLE>(uintptr_t{vxdHandle})), CErrorState());

    Tool(std::string("sg_turs /dev/qvtsg/") + letter); // the attach's unit attention
    // PLAY AUDIO(10) of sectors 16 and 17.
    const CommandResult played = Tool(std::string("sg_raw /dev/qvtsg/") + letter + " 45 00 00 00 00 10 00 00 02 00");
    EXPECT_EQ(played.exitCode, 0) << played.output;
    EXPECT_EQ(Win32::WaitForSingleObject(event, 10000), Win32::WAIT_OBJECT_0);
    uint32_t address = 0, kind = 0, start = 0, length = 0;
    ASSERT_EQ(mDriver->GetNotice(&address, &kind, &start, &length), CErrorState());
    EXPECT_EQ(address, cd);
    // The driver keeps one notice: anything that stops the play before the
    // read (a read of the disc by the system's volume layer does) turns its
    // kind to a stop and keeps the play's unit, start and length.
    EXPECT_TRUE(kind == kQvtNoticePlay || kind == kQvtNoticeStop) << kind;
    EXPECT_EQ(start, 16u);
    EXPECT_EQ(length, 2u);

    EXPECT_EQ(mDriver->SetNotifyEvent(nullptr), CErrorState());
    Win32::CloseHandle(event);
}

// What the port answers a caller that does not call as the core does.
TEST_F(Win9xHost, CallsTheDriverDoesNotTakeGetThePortsOwnAnswers)
{
    const Win32::HANDLE port = Win32::CreateFileA("\\\\.\\SCSIPORT", Win32::GENERIC_READ, 0, nullptr,
                                                  Win32::OPEN_EXISTING, Win32::FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(port, Win32::INVALID_HANDLE_VALUE);
    std::vector<uint8_t> request = VersionRequest();
    std::vector<uint8_t> answer(request.size());
    Win32::DWORD returned = 0;
    EXPECT_FALSE(Win32::DeviceIoControl(port, kIoctlScsiMiniport, request.data(), request.size(), request.data(),
                                        request.size(), &returned, nullptr));
    EXPECT_EQ(Win32::GetLastError(), 87u) << "no OVERLAPPED";
    Win32::OVERLAPPED overlapped{};
    EXPECT_FALSE(Win32::DeviceIoControl(port, kIoctlScsiMiniport, request.data(), request.size(), answer.data(),
                                        answer.size(), &returned, &overlapped));
    EXPECT_EQ(Win32::GetLastError(), 50u) << "two buffers";
    EXPECT_EQ(answer, std::vector<uint8_t>(request.size())) << "the driver saw nothing";
    EXPECT_EQ(request, VersionRequest());
    Win32::CloseHandle(port);
}

// A client and a host of different platforms: the host alone is started,
// and the client finds no driver.
class MismatchedHost : public test::DriverHostTest {
protected:
    void SetUp() override { ControlFileTest::SetUp(); }
    void TearDown() override
    {
        EXPECT_EQ(mHost.Terminate(), 0);
        ControlFileTest::TearDown();
    }
    void ExpectNoDriver(const std::vector<std::string>& hostOptions)
    {
        ASSERT_TRUE(mHost.Start(QVT_HOST, hostOptions));
        CErrorState error;
        EXPECT_EQ(*QvtCreateDriverAPI(&error, &mDriver, &mMutex), CErrorState(eQvtError_DriverOpen));
        EXPECT_EQ(mDriver, nullptr);
    }
};

class Win98ClientOfNtHost : private SWindows98Root, public MismatchedHost {};

TEST_F(MismatchedHost, AnNtClientFindsNoPortOfAWindows9xHost)
{
    ExpectNoDriver({"--platform", "9x"});
}

TEST_F(Win98ClientOfNtHost, FindsNoScsiPortVxd)
{
    ExpectNoDriver({});
}

} // namespace
} // namespace Qvt::Core
