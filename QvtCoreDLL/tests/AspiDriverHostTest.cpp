// The ASPI exports end to end: the driver host program runs beside the test
// on the test's own state root with the NT driver over the storage stack,
// an ISO that xorriso made is mounted on the driver's CD unit, and the
// storage stack presents simulated physical drives (a raw copy of the same
// disc and a DVD-sized image). The core library then scans, reads and
// ejects them as the console and the CD-image wizard do; what it reads is
// judged against the image files, cd-info's table of contents and the
// volume's own SCSI address asked through its drive letter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/LastError.h"
#include "Base/LittleEndian.h"
#include "Base/Win32Error.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Core {
namespace {

using test::IsoBytes;
using test::kCookedSector;
using test::kRawSector;

// Where the simulated drives sit: one adapter, two targets.
constexpr uint8_t kSimPort = 3;
constexpr uint8_t kSimDiscTarget = 1;
constexpr uint8_t kSimDvdTarget = 4;
// One sector more than a CD holds.
constexpr uint32_t kDvdSectors = 358401;
constexpr uint8_t kCdDeviceType = 5;
constexpr uint32_t kIoctlScsiGetAddress = 0x00041018;

// The vendor and product of each kind of drive, as INQUIRY gives them.
constexpr char kDriverUnitName[] = "BRENNIXAVELARQUINTOS    ";
constexpr char kSimulatedDriveName[] = "QVTSIM  CD/DVD DRIVE    ";

constexpr QvtUnitAddress AspiAddress(uint8_t adapter, uint8_t target)
{
    return uint32_t{adapter} << 8 | uint32_t{target} << 16;
}
constexpr uint8_t Adapter(QvtUnitAddress device) { return static_cast<uint8_t>(device >> 8); }
constexpr uint8_t Target(QvtUnitAddress device) { return static_cast<uint8_t>(device >> 16); }
constexpr char Letter(QvtUnitAddress device) { return static_cast<char>(device & 0xFF); }

uint32_t LoadBE32(const uint8_t* p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

uint8_t Bcd(uint32_t value) { return static_cast<uint8_t>(value / 10 * 16 + value % 10); }

// The error-detection code of a mode-1 sector: CRC-32 with the polynomial
// x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, least significant bit first,
// over sync, header and user data.
uint32_t Mode1Edc(const uint8_t* sector)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < 2064; ++i) {
        crc ^= sector[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = crc >> 1 ^ (crc & 1 ? 0xD8018001u : 0);
    }
    return crc;
}

// The Q channel of 96 raw, interleaved P-W sub-channel bytes: bit 6 of
// each byte, most significant bit first.
std::vector<uint8_t> QChannel(const uint8_t* raw)
{
    std::vector<uint8_t> q(12);
    for (size_t i = 0; i < 96; ++i)
        q[i / 8] |= static_cast<uint8_t>(((raw[i] >> 6) & 1) << (7 - i % 8));
    return q;
}

// The Q channel's check: CRC-16 with the polynomial 0x1021 over its first
// ten bytes, complemented.
uint16_t QCrc(const uint8_t* q)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < 10; ++i) {
        crc ^= static_cast<uint16_t>(q[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

// What an open volume says of its SCSI address (port, target).
bool AskAddress(Win32::HANDLE volume, uint8_t& port, uint8_t& target)
{
    uint8_t address[8] = {};
    Win32::DWORD returned = 0;
    const bool asked = Win32::DeviceIoControl(volume, kIoctlScsiGetAddress, nullptr, 0, address, sizeof address,
                                              &returned, nullptr) != 0;
    // Length (4 bytes), port, path id, target id, LUN.
    port = address[4];
    target = address[6];
    return asked && returned == sizeof address;
}

// "\\.\X:" opened for reading, or for reading and writing (an open with
// data access, as a program with files on the volume holds it).
Win32::HANDLE OpenVolume(char letter, bool write)
{
    const std::string path = std::string("\\\\.\\") + letter + ":";
    return Win32::CreateFileA(path.c_str(), Win32::GENERIC_READ | (write ? Win32::GENERIC_WRITE : 0),
                              Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE, nullptr, Win32::OPEN_EXISTING, 0,
                              nullptr);
}

// What the volume of a drive letter says of its SCSI address.
bool VolumeAddress(char letter, uint8_t& port, uint8_t& target)
{
    const Win32::HANDLE volume = OpenVolume(letter, false);
    if (volume == Win32::INVALID_HANDLE_VALUE)
        return false;
    const bool asked = AskAddress(volume, port, target);
    Win32::CloseHandle(volume);
    return asked;
}

class AspiDriverHost : public ::testing::Test {
protected:
    AspiDriverHost() { OverrideDLLApplication(&Ui::test::TestApplication()); }

    void SetUp() override
    {
        test::MakeCookedIso((Root() / "iso-work").string(), (Root() / "disc.iso").string());
        mIso = test::ReadHostFile((Root() / "disc.iso").string());
        ASSERT_EQ(mIso.size() % kCookedSector, 0u);
        mRaw = test::WrapRaw(mIso, test::ERawForm::Mode1);
        test::WriteHostBytes((Root() / "disc.bin").string(), mRaw);
        ASSERT_TRUE(test::MakeSparseImage((Root() / "dvd.iso").string(), mIso, kDvdSectors, kCookedSector));

        // No real optical drive of the machine joins the test's drives.
        std::filesystem::create_directories(Root() / "config");
        std::ofstream(Root() / "config" / "optical-drives") << "# none\n";
        std::filesystem::create_directories(Root() / "simcd");
        std::ofstream(Root() / "simcd" / "disc") << "port " << int{kSimPort} << "\ntarget " << int{kSimDiscTarget}
                                                 << "\nformat raw\nimage " << (Root() / "disc.bin").string() << "\n";
        std::ofstream(Root() / "simcd" / "dvd") << "port " << int{kSimPort} << "\ntarget " << int{kSimDvdTarget}
                                                << "\nimage " << (Root() / "dvd.iso").string() << "\n";

        ASSERT_TRUE(mHost.Start(QVT_HOST));
        ASSERT_EQ(QvtCreateDriverAPI(&mDriver, &mDriverMutex), CErrorState());
        ASSERT_TRUE(FindCdUnit());
        Mount("disc.iso");
        ASSERT_EQ(QvtCreateWnAspi32(&mAspi, &mAspiMutex), CErrorState());
        ASSERT_NE(mAspi, nullptr);
        // Past each drive's unit attention for its new medium.
        for (QvtUnitAddress device : Scan())
            ASSERT_TRUE(Readable(device)) << "drive " << Letter(device);
    }
    void TearDown() override
    {
        if (mAspi != nullptr)
            QvtDestroyWnAspi32(mAspi, mAspiMutex);
        if (mDriver != nullptr)
            QvtDestroyDriverAPI(mDriver, mDriverMutex);
        EXPECT_EQ(mHost.Terminate(), 0);
    }

    static std::filesystem::path Root() { return test::StateRootPath(); }

    bool FindCdUnit()
    {
        std::vector<QvtDeviceListEntry> entries(32);
        uint32_t count = 0;
        if (mDriver->ListDevices(entries.data(), static_cast<uint32_t>(entries.size()), &count).IsError())
            return false;
        for (uint32_t i = 0; i < std::min<uint32_t>(count, 32); ++i) {
            if (LoadLE32(entries[i].bytes + QvtDeviceListEntry::kUnitKind) == kQvtUnitKindCd) {
                mCdUnit = LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress);
                return true;
            }
        }
        return false;
    }
    void Mount(const std::string& name)
    {
        std::string stored;
        ASSERT_TRUE(Text::WindowsPathFromHost((Root() / name).string(), stored).IsntError());
        ASSERT_EQ(QvtMountImage(mDriver, mDriverMutex, &mCdUnit, stored.c_str(), nullptr, nullptr), CErrorState());
    }
    void Unmount()
    {
        ASSERT_EQ(mDriver->Eject(mCdUnit, 0), CErrorState());
        ASSERT_EQ(mDriver->Unmount(mCdUnit, 0), CErrorState());
    }
    // The drive letter the driver gave its CD unit.
    char CdUnitLetter()
    {
        QvtDeviceInfo info{};
        EXPECT_EQ(mDriver->QueryDevice(mCdUnit, &info), CErrorState());
        return static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]);
    }

    // The console's scan: the adapter count, then every target 0 to 31 of
    // every adapter for its device type; CD/DVD drives get their letters.
    std::vector<QvtUnitAddress> Scan()
    {
        std::vector<QvtUnitAddress> drives;
        uint8_t adapters = 0;
        EXPECT_EQ(QvtAspiGetAdapterCount(mAspi, &adapters), CErrorState());
        for (uint8_t adapter = 0; adapter < adapters; ++adapter) {
            for (uint8_t target = 0; target < 32; ++target) {
                QvtUnitAddress device = AspiAddress(adapter, target);
                uint8_t type = 0;
                if (QvtAspiGetDeviceType(mAspi, device, &type).IsError() || type != kCdDeviceType)
                    continue;
                EXPECT_EQ(QvtAspiGetDriveLetter(mAspi, &device), CErrorState());
                drives.push_back(device);
            }
        }
        return drives;
    }
    // The scanned drive at this adapter and target (0 when there is none).
    QvtUnitAddress Drive(uint8_t adapter, uint8_t target)
    {
        for (QvtUnitAddress device : Scan())
            if (Adapter(device) == adapter && Target(device) == target)
                return device;
        ADD_FAILURE() << "no drive at adapter " << int{adapter} << " target " << int{target};
        return 0;
    }
    QvtUnitAddress CdUnitDrive()
    {
        const char letter = CdUnitLetter();
        for (QvtUnitAddress device : Scan())
            if (Letter(device) == letter)
                return device;
        ADD_FAILURE() << "the scan does not find the CD unit's letter " << letter;
        return 0;
    }
    // The two drives that serve the same disc: the CD unit and the
    // simulated drive at `simTarget`.
    struct SNamedDrive {
        const char* name;
        QvtUnitAddress device;
    };
    std::vector<SNamedDrive> BothDrives(uint8_t simTarget)
    {
        return {{"CD unit", CdUnitDrive()}, {"simulated drive", Drive(kSimPort, simTarget)}};
    }

    // Every sector through READ(10), 32 (64 KiB) at a time.
    IsoBytes ReadAll(QvtUnitAddress device, uint32_t sectors)
    {
        IsoBytes read(size_t{sectors} * kCookedSector);
        for (uint32_t at = 0; at < sectors; at += 32) {
            const uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(32, sectors - at));
            const CErrorState error = QvtScsiRead10(mAspi, device, at, count, read.data() + size_t{at} * kCookedSector,
                                                    count * kCookedSector);
            EXPECT_EQ(error, CErrorState()) << "READ(10) of sector " << at;
            if (error.IsError())
                return {};
        }
        return read;
    }
    // Every sector through READ CD, 27 (a little under 64 KiB) at a time.
    IsoBytes ReadAllRaw(QvtUnitAddress device, uint32_t sectors)
    {
        IsoBytes read(size_t{sectors} * kRawSector);
        for (uint32_t at = 0; at < sectors; at += 27) {
            const uint32_t count = std::min<uint32_t>(27, sectors - at);
            const CErrorState error =
                QvtCdReadRaw(mAspi, device, at, count, 0, read.data() + size_t{at} * kRawSector, count * kRawSector);
            EXPECT_EQ(error, CErrorState()) << "READ CD of sector " << at;
            if (error.IsError())
                return {};
        }
        return read;
    }
    // Whether the drive serves its first sector (a unit attention after a
    // medium change comes first, once).
    bool Readable(QvtUnitAddress device)
    {
        uint8_t sector[kCookedSector];
        for (int attempt = 0; attempt < 2; ++attempt)
            if (QvtScsiRead10(mAspi, device, 16, 1, sector, sizeof sector).IsntError())
                return true;
        return false;
    }

    uint32_t IsoSectors() const { return static_cast<uint32_t>(mIso.size() / kCookedSector); }

    IsoBytes mIso;
    IsoBytes mRaw;
    Nt::test::CHostProcess mHost;
    IQvtDriverAPI* mDriver = nullptr;
    HANDLE mDriverMutex = nullptr;
    QvtUnitAddress mCdUnit = 0;
    IWnAspi32* mAspi = nullptr;
    HANDLE mAspiMutex = nullptr;
};

TEST_F(AspiDriverHost, TheConsolesScanFindsEveryCdDriveWithItsLetterAndName)
{
    const std::vector<QvtUnitAddress> drives = Scan();
    ASSERT_EQ(drives.size(), 3u);
    uint8_t adapters = 0;
    ASSERT_EQ(QvtAspiGetAdapterCount(mAspi, &adapters), CErrorState());
    EXPECT_EQ(adapters, kSimPort + 1) << "an adapter for every port up to the highest with a CD/DVD drive";

    // Each letter leads to a volume whose SCSI address is the ASPI one;
    // the letters differ, and one is the CD unit's.
    std::vector<char> letters;
    for (QvtUnitAddress device : drives) {
        SCOPED_TRACE(testing::Message() << "adapter " << int{Adapter(device)} << " target " << int{Target(device)});
        ASSERT_GE(Letter(device), 'C');
        ASSERT_LE(Letter(device), 'Z');
        uint8_t port = 0xFF, target = 0xFF;
        ASSERT_TRUE(VolumeAddress(Letter(device), port, target)) << Win32::GetLastError();
        EXPECT_EQ(port, Adapter(device));
        EXPECT_EQ(target, Target(device));
        letters.push_back(Letter(device));

        uint8_t maxTargets = 0;
        EXPECT_EQ(QvtAspiAdapterInquiry(mAspi, Adapter(device), &maxTargets), CErrorState());
        EXPECT_EQ(maxTargets, 32);
        char name[25];
        std::memset(name, 'x', sizeof name);
        ASSERT_EQ(QvtScsiInquiryName(mAspi, device, name), CErrorState());
        EXPECT_STREQ(name, Adapter(device) == kSimPort ? kSimulatedDriveName : kDriverUnitName);
    }
    std::sort(letters.begin(), letters.end());
    EXPECT_EQ(std::unique(letters.begin(), letters.end()), letters.end());
    EXPECT_NE(std::find(letters.begin(), letters.end(), CdUnitLetter()), letters.end());
    const std::vector<QvtUnitAddress> expectedSim = {AspiAddress(kSimPort, kSimDiscTarget),
                                                     AspiAddress(kSimPort, kSimDvdTarget)};
    std::vector<QvtUnitAddress> sim;
    for (QvtUnitAddress device : drives)
        if (Adapter(device) == kSimPort)
            sim.push_back(device & 0xFFFFFF00);
    EXPECT_EQ(sim, expectedSim);

    // An adapter without drives answers no device for its targets.
    uint8_t type = 0;
    EXPECT_EQ(QvtAspiGetDeviceType(mAspi, AspiAddress(kSimPort, 0), &type), CErrorState(eQvtError_AspiCommand));
}

// The disc as the CD unit serves the ISO and as the simulated drive serves
// its raw copy: the same table of contents, sectors and raw headers.
TEST_F(AspiDriverHost, TheDiscReadsBackAsItsFileThroughBothDrives)
{
    const test::SCdInfo oracle = test::ReadWithCdInfo((Root() / "disc.bin").string(), "MODE1/2352");
    ASSERT_EQ(oracle.tracks.size(), 2u);
    EXPECT_EQ(oracle.isoBlocks, IsoSectors());

    for (const SNamedDrive& drive : BothDrives(kSimDiscTarget)) {
        SCOPED_TRACE(drive.name);
        ASSERT_NE(drive.device, 0u);

        // READ TOC, format 0, by LBA and by MSF: track 1 and the lead-out
        // as cd-info lists them ("track: MM:SS:FF LSN").
        uint8_t lba[20] = {}, msf[20] = {};
        ASSERT_EQ(QvtCdReadToc(mAspi, drive.device, 0, 0, 0, lba, sizeof lba), CErrorState());
        ASSERT_EQ(QvtCdReadToc(mAspi, drive.device, 0, 1, 0, msf, sizeof msf), CErrorState());
        EXPECT_EQ((lba[0] << 8 | lba[1]), 18) << "header, one track and the lead-out";
        EXPECT_EQ(lba[2], 1);
        EXPECT_EQ(lba[3], 1);
        std::vector<std::string> toc;
        for (int descriptor = 0; descriptor < 2; ++descriptor) {
            const uint8_t* byLba = lba + 4 + 8 * descriptor;
            const uint8_t* byMsf = msf + 4 + 8 * descriptor;
            EXPECT_EQ(byLba[1] & 0x04, 0x04) << "a data track";
            char line[32];
            std::snprintf(line, sizeof line, "%u: %02u:%02u:%02u %u", byLba[2], byMsf[5], byMsf[6], byMsf[7],
                          LoadBE32(byLba + 4));
            toc.emplace_back(line);
        }
        toc.back().replace(0, toc.back().find(':'), "170");
        EXPECT_EQ(toc, oracle.tracks);

        // READ(10) of every sector gives the file.
        const IsoBytes cooked = ReadAll(drive.device, IsoSectors());
        EXPECT_TRUE(cooked == mIso) << "READ(10) differs from the ISO";

        // READ CD of every sector: whole mode-1 sectors around the file's
        // bytes, with a sound error-detection code.
        const IsoBytes raw = ReadAllRaw(drive.device, IsoSectors());
        ASSERT_EQ(raw.size(), mRaw.size());
        for (uint32_t sector = 0; sector < IsoSectors(); ++sector) {
            const uint8_t* read = raw.data() + size_t{sector} * kRawSector;
            const uint8_t* wrapped = mRaw.data() + size_t{sector} * kRawSector;
            ASSERT_TRUE(std::equal(wrapped, wrapped + 16, read)) << "sync and header of sector " << sector;
            ASSERT_TRUE(std::equal(mIso.begin() + sector * kCookedSector, mIso.begin() + (sector + 1) * kCookedSector,
                                   read + 16))
                << "user data of sector " << sector;
            if (Adapter(drive.device) == kSimPort)
                ASSERT_TRUE(std::equal(wrapped, wrapped + kRawSector, read)) << "sector " << sector;
            else
                ASSERT_EQ(LoadLE32(read + 2064), Mode1Edc(read)) << "EDC of sector " << sector;
        }
        const uint32_t frames = IsoSectors() - 1 + 150;
        const uint8_t* last = raw.data() + raw.size() - kRawSector;
        EXPECT_EQ(last[12], Bcd(frames / 4500));
        EXPECT_EQ(last[13], Bcd(frames / 75 % 60));
        EXPECT_EQ(last[14], Bcd(frames % 75));

        if (Adapter(drive.device) != kSimPort) {
            // With the sub-channel: the same sector, then a Q channel that
            // gives track 1, index 1 and the sector's place.
            constexpr uint32_t kSector = 16;
            uint8_t withSub[kRawSector + 96] = {};
            ASSERT_EQ(QvtCdReadRaw(mAspi, drive.device, kSector, 1, 1, withSub, sizeof withSub), CErrorState());
            EXPECT_TRUE(std::equal(withSub, withSub + kRawSector, raw.begin() + kSector * kRawSector));
            const std::vector<uint8_t> q = QChannel(withSub + kRawSector);
            const uint32_t absolute = kSector + 150;
            const std::vector<uint8_t> expected = {0x41, 0x01, 0x01, 0x00, 0x00, Bcd(kSector), 0x00,
                                                   Bcd(absolute / 4500), Bcd(absolute / 75 % 60), Bcd(absolute % 75)};
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), q.begin()));
            EXPECT_EQ(q[10] << 8 | q[11], QCrc(q.data()));
        }

        for (uint32_t sector : {0u, 16u, IsoSectors() - 1}) {
            uint32_t mode = 0;
            EXPECT_EQ(QvtCdGetSectorMode(mAspi, drive.device, sector, &mode), CErrorState());
            EXPECT_EQ(mode, 986u) << "sector " << sector;
        }

        // A CD has no DVD structures.
        uint8_t dvd = 7, isProtected = 7, reserved = 7;
        uint32_t count = 7;
        EXPECT_EQ(QvtCdGetDiscInfo(mAspi, drive.device, &dvd, &isProtected, &reserved, &count),
                  CErrorState(eQvtError_AspiCommand));
        EXPECT_EQ(dvd, 0);
        EXPECT_EQ(count, 0u);

        // Reading past the disc fails.
        uint8_t sector[kCookedSector];
        EXPECT_EQ(QvtScsiRead10(mAspi, drive.device, IsoSectors(), 1, sector, sizeof sector),
                  CErrorState(eQvtError_AspiCommand));
    }
}

TEST_F(AspiDriverHost, ADvdSizedImageGivesTheDvdFlagAndItsSectorCount)
{
    Unmount();
    Mount("dvd.iso");
    for (const SNamedDrive& drive : BothDrives(kSimDvdTarget)) {
        SCOPED_TRACE(drive.name);
        ASSERT_TRUE(Readable(drive.device));
        uint8_t dvd = 0, isProtected = 7, reserved = 7;
        uint32_t count = 0;
        EXPECT_EQ(QvtCdGetDiscInfo(mAspi, drive.device, &dvd, &isProtected, &reserved, &count), CErrorState());
        EXPECT_EQ(dvd, 1);
        EXPECT_EQ(isProtected, 0);
        EXPECT_EQ(reserved, 0);
        EXPECT_EQ(count, kDvdSectors);

        // Its first sectors are the ISO's, its last one is there.
        EXPECT_TRUE(ReadAll(drive.device, 32) == IsoBytes(mIso.begin(), mIso.begin() + 32 * kCookedSector));
        uint8_t sector[kCookedSector];
        EXPECT_EQ(QvtScsiRead10(mAspi, drive.device, kDvdSectors - 1, 1, sector, sizeof sector), CErrorState());
    }
}

// The tray of each drive: a prevented removal refuses the eject; allowed
// again, the medium goes and QvtLoadDrive brings it back.
TEST_F(AspiDriverHost, PreventedRemovalRefusesTheEjectAndTheTrayLoadsAgain)
{
    const QvtUnitAddress drives[] = {CdUnitDrive(), Drive(kSimPort, kSimDiscTarget)};
    for (QvtUnitAddress device : drives) {
        SCOPED_TRACE(testing::Message() << "drive " << Letter(device));
        ASSERT_TRUE(Readable(device));
        ASSERT_EQ(QvtCdPreventRemoval(mAspi, device, 1), CErrorState());
        EXPECT_EQ(QvtCdLoadEject(mAspi, device, 1), CErrorState(eQvtError_AspiCommand));
        EXPECT_TRUE(Readable(device)) << "the medium stays while removal is prevented";

        ASSERT_EQ(QvtCdPreventRemoval(mAspi, device, 0), CErrorState());
        ASSERT_EQ(QvtCdLoadEject(mAspi, device, 1), CErrorState());
        EXPECT_FALSE(Readable(device)) << "a medium is left after the eject";
        uint8_t present = 0;
        EXPECT_EQ(QvtAspiIsMediaPresent(mAspi, device, &present), CErrorState());
        EXPECT_EQ(present, 1) << "the answer is 1 for an empty drive too";

        QvtUnitAddress address = device;
        ASSERT_EQ(QvtLoadDrive(mAspi, &address), CErrorState());
        EXPECT_EQ(address, device);
        EXPECT_TRUE(Readable(device)) << "no medium after the load";
    }
}

// QvtEjectDrive through the volume's letter: another open of the volume
// keeps its lock from succeeding; without force nothing happens, with
// force the volume is still dismounted and its medium ejected.
TEST_F(AspiDriverHost, AnotherOpenOfTheVolumeStopsTheEjectUnlessForced)
{
    const QvtUnitAddress drives[] = {CdUnitDrive(), Drive(kSimPort, kSimDiscTarget)};
    for (QvtUnitAddress device : drives) {
        const char letter = Letter(device);
        SCOPED_TRACE(testing::Message() << "drive " << letter);
        ASSERT_TRUE(Readable(device));
        const Win32::HANDLE other = OpenVolume(letter, true);
        ASSERT_NE(other, Win32::INVALID_HANDLE_VALUE) << Win32::GetLastError();
        uint8_t port = 0, target = 0;

        EXPECT_EQ(QvtEjectDrive(letter, false), CErrorState(eQvtError_EjectFailed, Win32::ERROR_ACCESS_DENIED));
        EXPECT_TRUE(Readable(device)) << "the medium went without force";
        EXPECT_TRUE(AskAddress(other, port, target)) << "the volume was dismounted without force";

        EXPECT_EQ(QvtEjectDrive(letter, true), CErrorState());
        EXPECT_FALSE(Readable(device)) << "the forced eject left the medium";
        EXPECT_FALSE(AskAddress(other, port, target)) << "the other open outlived the dismount";
        Win32::CloseHandle(other);

        QvtUnitAddress address = device;
        ASSERT_EQ(QvtLoadDrive(mAspi, &address), CErrorState());
        EXPECT_TRUE(Readable(device));

        // Alone on the volume, the eject needs no force.
        EXPECT_EQ(QvtEjectDrive(letter, false), CErrorState());
        EXPECT_FALSE(Readable(device));
    }
    // A letter without a volume (Z: is the drive map's, never a unit's).
    const CErrorState missing = QvtEjectDrive('Z', false);
    EXPECT_EQ(missing.ErrorCode(), eQvtError_EjectFailed);
    EXPECT_NE(missing.SystemError(), 0u);
}

// The CD-image wizard's drive settings: the read speed, and the block
// length MODE SELECT sets (its parameter list is the one request that
// carries data out), which READ(10) then follows.
TEST_F(AspiDriverHost, TheDriveSettingsReachTheDrives)
{
    constexpr uint32_t kSector = 16;
    const IsoBytes isoSector(mIso.begin() + kSector * kCookedSector, mIso.begin() + (kSector + 1) * kCookedSector);
    const QvtUnitAddress drives[] = {CdUnitDrive(), Drive(kSimPort, kSimDiscTarget)};
    for (QvtUnitAddress device : drives) {
        SCOPED_TRACE(testing::Message() << "drive " << Letter(device));
        EXPECT_EQ(QvtCdSetSpeed(mAspi, device, 0xFFFF), CErrorState());

        IsoBytes raw(kRawSector);
        ASSERT_EQ(QvtCdReadRaw(mAspi, device, kSector, 1, 0, raw.data(), kRawSector), CErrorState());
        ASSERT_EQ(QvtScsiModeSelect(mAspi, device, kRawSector, 0), CErrorState());
        IsoBytes read(kRawSector);
        EXPECT_EQ(QvtScsiRead10(mAspi, device, kSector, 1, read.data(), kRawSector), CErrorState());
        EXPECT_TRUE(read == raw) << "READ(10) of 2352-byte blocks gives the raw sector";

        ASSERT_EQ(QvtScsiModeSelect(mAspi, device, kCookedSector, 0), CErrorState());
        read.assign(kCookedSector, 0);
        EXPECT_EQ(QvtScsiRead10(mAspi, device, kSector, 1, read.data(), kCookedSector), CErrorState());
        EXPECT_TRUE(read == isoSector);
    }
    // A drive that holds no raw sectors keeps its 2048-byte blocks.
    EXPECT_EQ(QvtScsiModeSelect(mAspi, Drive(kSimPort, kSimDvdTarget), kRawSector, 0),
              CErrorState(eQvtError_AspiCommand));
}

} // namespace
} // namespace Qvt::Core
