// The road's exports against the real driver: the driver host program runs
// beside the test on the test's own state root, with the NT driver over the
// storage stack, and the core library mounts and unmounts images on its
// units as the console does. What the units then hold is read through their
// drive letters with Linux SCSI tools (the sg shim and the host's peer
// endpoint) and judged against the image files, by fsck.fat, mtools and
// iso-info; what the driver reports of them is checked through the driver
// interface. The mount over an occupied unit runs the road's steps compiled
// into this test, on a driver interface of its own, so that the test takes
// its pause and watches its volume step.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Base/ErrorTable.h"
#include "Base/LittleEndian.h"
#include "Base/QvtMemory.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/Mount/MountDialogs.h"
#include "QvtCoreDLL/Mount/MountRoad.h"
#include "QvtCoreDLL/Mount/tests/MutexProbe.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"
#include "Shared/Image/tests/FatOracle.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Core {
namespace {

using test::CommandResult;
using test::MutexIsFree;
using Ui::test::CDialogDriver;

constexpr const char* kPassphrase = test::kDriverHostPassphrase;

// Two images the same, sector by sector: the first sector that differs.
void ExpectSameSectors(const test::IsoBytes& read, const test::IsoBytes& file)
{
    ASSERT_EQ(read.size(), file.size());
    for (size_t at = 0; at < file.size(); at += test::kCookedSector)
        ASSERT_TRUE(std::equal(file.begin() + at, file.begin() + at + test::kCookedSector, read.begin() + at))
            << "sector " << at / test::kCookedSector << " differs from the file";
}

class MountRoadDriver : public test::DriverHostTest {
protected:
    // What the driver reports of a unit after a mount: the query's record
    // (the image's stored path, its flags, a drive letter) and the list,
    // where it is the only unit that holds an image. The letter is the one
    // the tests then read through, so it names this unit.
    void ExpectMounted(QvtUnitAddress unit, uint32_t kind, const std::string& imagePath, bool readOnly, bool encrypted)
    {
        QvtDeviceInfo info{};
        ASSERT_EQ(mDriver->QueryDevice(unit, &info), CErrorState());
        const uint8_t* b = info.bytes;
        EXPECT_EQ(LoadLE32(b + QvtDeviceInfo::kAddress), unit);
        EXPECT_EQ(LoadLE32(b + QvtDeviceInfo::kUnitKind), kind);
        EXPECT_EQ(b[QvtDeviceInfo::kImageAttached], 1);
        EXPECT_EQ(b[QvtDeviceInfo::kMediumInDrive], 1);
        EXPECT_EQ(b[QvtDeviceInfo::kReadOnly], readOnly ? 1 : 0);
        EXPECT_EQ(b[QvtDeviceInfo::kEncrypted], encrypted ? 1 : 0);
        EXPECT_EQ(b[QvtDeviceInfo::kCompressed], 0);
        EXPECT_GE(b[QvtDeviceInfo::kDriveLetter], 'C');
        EXPECT_LE(b[QvtDeviceInfo::kDriveLetter], 'Z');
        const auto* path = reinterpret_cast<const char*>(b + QvtDeviceInfo::kImagePath);
        EXPECT_EQ(std::string(path, strnlen(path, QvtDeviceInfo::kImagePathSize)), imagePath);

        size_t listed = 0;
        for (const auto& entry : Units()) {
            const bool mounted = LoadLE32(entry.bytes + QvtDeviceListEntry::kAddress) == unit;
            listed += mounted ? 1 : 0;
            EXPECT_EQ(entry.bytes[QvtDeviceListEntry::kImageAttached], mounted ? 1 : 0);
            if (mounted) {
                EXPECT_EQ(LoadLE32(entry.bytes + QvtDeviceListEntry::kUnitKind), kind);
                EXPECT_EQ(entry.bytes[QvtDeviceListEntry::kMediumInDrive], 1);
            }
        }
        EXPECT_EQ(listed, 1u);
    }
};

TEST_F(MountRoadDriver, AnIsoMountsOnTheCdUnitWithoutAPromptAndReadsBackAsItsFile)
{
    const std::filesystem::path iso = Root() / "disc.iso";
    test::MakeCookedIso((Root() / "iso-work").string(), iso.string());
    const test::IsoBytes file = test::ReadHostFile(iso.string());
    ASSERT_EQ(file.size() % test::kCookedSector, 0u);

    QvtUnitAddress unit = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindCd, unit));
    CDialogDriver noDialogs;
    CErrorState error(1, 1);
    ASSERT_EQ(*QvtMountImage(&error, mDriver, mMutex, &unit, StoredPath("disc.iso").c_str(), nullptr, nullptr),
              CErrorState());

    ExpectMounted(unit, kQvtUnitKindCd, StoredPath("disc.iso"), /*readOnly=*/true, /*encrypted=*/false);

    // Every sector, as READ(10) through the unit's letter gives it.
    const char letter = DriveLetter(unit);
    ASSERT_NE(letter, 0);
    const std::filesystem::path dump = Root() / "dump.iso";
    Tool(std::string("sg_turs /dev/qvtsg/") + letter); // the attach's unit attention
    const CommandResult dd =
        Tool(std::string("sg_dd if=/dev/qvtsg/") + letter + " of=" + dump.string() + " bs=2048 bpt=32");
    ASSERT_EQ(dd.exitCode, 0) << dd.output;
    ExpectSameSectors(test::ReadHostFile(dump.string()), file);
    // libcdio reads the same ISO 9660 tree from the unit as from the file.
    const std::vector<std::string> listed = {"/docs", "/readme.txt", "/docs/notes.txt", "/docs/table.csv"};
    EXPECT_EQ(test::IsoInfoFiles(iso.string()), listed);
    EXPECT_EQ(test::IsoInfoFiles(dump.string()), listed);

    Unmount(unit);
    EXPECT_NE(Tool(std::string("sg_turs /dev/qvtsg/") + letter).exitCode, 0) << "a medium is left after the unmount";
}

TEST_F(MountRoadDriver, AnEncryptedFatDiskMountsWithThePassphraseAndDumpsAsASoundVolume)
{
    constexpr uint64_t kDiskSize = 16 << 20;
    CreateFatDisk("disk", kDiskSize, kPassphrase);

    QvtUnitAddress unit = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindDisk, unit));
    CDialogDriver dialogs;
    dialogs.Expect("frmPassphrase", [](QWidget& w) {
        CDialogDriver::Type(w, "edtPassphrase", QString::fromUtf8(kPassphrase));
        CDialogDriver::Click(w, "btnOK");
    });
    CErrorState error(1, 1);
    ASSERT_EQ(*QvtMountImage(&error, mDriver, mMutex, &unit, StoredPath("disk.qvt").c_str(), nullptr, nullptr),
              CErrorState());
    EXPECT_EQ(dialogs.Pending(), 0u);
    ExpectMounted(unit, kQvtUnitKindDisk, StoredPath("disk.qvt"), /*readOnly=*/false, /*encrypted=*/true);

    const char letter = DriveLetter(unit);
    ASSERT_NE(letter, 0);
    const std::filesystem::path dump = Root() / "dump.img";
    Tool(std::string("sg_turs /dev/qvtsg/") + letter); // the attach's unit attention
    const CommandResult dd = Tool(std::string("sg_dd if=/dev/qvtsg/") + letter + " of=" + dump.string() + " bs=512");
    ASSERT_EQ(dd.exitCode, 0) << dd.output;
    ASSERT_EQ(std::filesystem::file_size(dump), kDiskSize);
    FatData layout;
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat16, kDiskSize / kFatSectorSize, layout));
    EXPECT_TRUE(test::FsckAccepts(dump.string(), layout));
    // What the unit served is the cipher's plain text, never the file's bytes.
    EXPECT_FALSE(test::ReadHostFile(dump.string()) == test::ReadHostFile(HostPath("disk.001").string()));

    Unmount(unit);
}

TEST_F(MountRoadDriver, AFileWrittenThroughTheUnitSurvivesARemountAndIsStoredOnlyEncrypted)
{
    constexpr uint64_t kDiskSize = 16 << 20;
    CreateFatDisk("disk", kDiskSize, kPassphrase);
    QvtUnitAddress unit = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindDisk, unit));
    ASSERT_EQ(MountWithPassphrase(unit, "disk.qvt"), CErrorState());
    const char letter = DriveLetter(unit);
    ASSERT_NE(letter, 0);

    const std::string note = WriteNote();

    // The volume as the unit serves it, with the note added by mtools, goes
    // back through WRITE(10).
    const std::filesystem::path written = Root() / "written.img";
    ASSERT_NO_FATAL_FAILURE(CopyIntoUnit(letter, written, Root() / "note.txt", "NOTE.TXT"));

    Unmount(unit);
    ASSERT_EQ(MountWithPassphrase(unit, "disk.qvt"), CErrorState());
    const char again = DriveLetter(unit);
    ASSERT_NE(again, 0);
    const std::filesystem::path reread = Root() / "reread.img";
    ASSERT_NO_FATAL_FAILURE(Dump(again, reread, 512));
    Unmount(unit);

    // Every sector came back as written, the volume is sound, and mtools
    // reads the note from it.
    EXPECT_TRUE(test::ReadHostFile(reread.string()) == test::ReadHostFile(written.string()))
        << "the remounted unit serves other sectors than were written";
    FatData layout;
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat16, kDiskSize / kFatSectorSize, layout));
    EXPECT_TRUE(test::FsckAccepts(reread.string(), layout));
    ExpectNote(reread, note);

    ExpectStoredOnlyEncrypted({"disk.001", "disk.qvt"}, note);
}

TEST_F(MountRoadDriver, EachReadOnlyCauseGivesAUnitThatRefusesWrites)
{
    CreateFatDisk("disk", 4 << 20, kPassphrase);
    CQvtUser reader;
    ASSERT_EQ(reader.CreatePassphraseUser(mCipher, "reader", kPassphrase, true), CErrorState());
    QvtUnitAddress unit = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindDisk, unit));
    const struct {
        const char* name;
        bool readOnlyUser;
        const char* readOnlyFile; // given the read-only attribute
        bool tick;
        bool refused;
    } cases[] = {
        {"nothing asks for read-only", false, nullptr, false, false},
        {"a read-only user", true, nullptr, false, true},
        {"a read-only data file", false, "disk.001", false, true},
        {"the read-only box ticked", false, nullptr, true, true},
    };
    char fill = 'A';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A block no earlier case wrote.
        std::ofstream(Root() / "block.bin", std::ios::binary | std::ios::trunc) << std::string(512, fill++);
        if (c.readOnlyFile != nullptr)
            std::filesystem::permissions(HostPath(c.readOnlyFile), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);
        ASSERT_EQ(MountWithPassphrase(unit, "disk.qvt", c.readOnlyUser ? &reader : nullptr, c.tick), CErrorState());
        ExpectMounted(unit, kQvtUnitKindDisk, StoredPath("disk.qvt"), c.refused, /*encrypted=*/true);
        const std::string device = std::string("/dev/qvtsg/") + DriveLetter(unit);
        Tool("sg_turs " + device); // the attach's unit attention

        // WRITE(10) of one block at block 100: refused with ILLEGAL REQUEST,
        // WRITE PROTECTED (5/27/00), or written and read back.
        const std::string block = (Root() / "block.bin").string();
        const std::string readBack = (Root() / "read.bin").string();
        const CommandResult write =
            Tool("sg_raw -v -s 512 -i " + block + " " + device + " 2a 00 00 00 00 64 00 00 01 00");
        if (c.refused) {
            EXPECT_NE(write.exitCode, 0) << write.output;
            EXPECT_NE(write.output.find("Sense key: Illegal Request"), std::string::npos) << write.output;
            EXPECT_NE(write.output.find("Additional sense: Write protected\n"), std::string::npos) << write.output;
        } else {
            EXPECT_EQ(write.exitCode, 0) << write.output;
        }
        const CommandResult read =
            Tool("sg_raw -r 512 -o " + readBack + " " + device + " 28 00 00 00 00 64 00 00 01 00");
        EXPECT_EQ(read.exitCode, 0) << read.output;
        EXPECT_EQ(test::ReadHostFile(readBack) == test::ReadHostFile(block), !c.refused);

        Unmount(unit);
        if (c.readOnlyFile != nullptr)
            std::filesystem::permissions(HostPath(c.readOnlyFile), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
    }
}

TEST_F(MountRoadDriver, UnmountAllTakesEveryImageAwayWhileSomeUnitsHaveNoDriveLetter)
{
    // More units than the storage stack has letters (D: to Y:; Z: is the
    // drive map's): the last ones made get none.
    ASSERT_EQ(mDriver->SetDeviceCount(20, 4), CErrorState());
    std::vector<QvtUnitAddress> lettered, unlettered;
    for (const auto& entry : Units()) {
        const QvtUnitAddress unit = LoadLE32(entry.bytes + QvtDeviceListEntry::kAddress);
        QvtDeviceInfo info{};
        const CErrorState queried = mDriver->QueryDevice(unit, &info);
        (queried.IsntError() ? lettered : unlettered).push_back(unit);
        if (queried.IsError()) {
            EXPECT_EQ(queried.ErrorCode(), eQvtError_DriverObject);
        }
    }
    ASSERT_EQ(lettered.size() + unlettered.size(), 24u);
    ASSERT_FALSE(unlettered.empty());

    // An ISO on a lettered CD unit; every other unit is empty.
    test::MakeCookedIso((Root() / "iso-work").string(), (Root() / "disc.iso").string());
    const auto cd = std::find_if(lettered.begin(), lettered.end(), [&](QvtUnitAddress unit) {
        QvtDeviceInfo info{};
        return mDriver->QueryDevice(unit, &info).IsntError() &&
               LoadLE32(info.bytes + QvtDeviceInfo::kUnitKind) == kQvtUnitKindCd;
    });
    ASSERT_NE(cd, lettered.end());
    QvtUnitAddress unit = *cd;
    CErrorState error(1, 1);
    ASSERT_EQ(*QvtMountImage(&error, mDriver, mMutex, &unit, StoredPath("disc.iso").c_str(), nullptr, nullptr),
              CErrorState());
    const std::string device = std::string("/dev/qvtsg/") + DriveLetter(unit);
    Tool("sg_turs " + device); // the attach's unit attention
    ASSERT_EQ(Tool("sg_turs " + device).exitCode, 0) << "the ISO is not in its unit";

    // One pass over all 24 units without a retry dialog: every lettered
    // unit is ejected (empty ones too), the empty units without a letter,
    // which the system cannot eject, are left closed, and no image is left.
    QvtUnitAddress all = kQvtAllUnits;
    CDialogDriver noDialogs;
    EXPECT_EQ(*QvtUnmountDevices(&error, mDriver, mMutex, &all), CErrorState());
    for (const auto& entry : Units()) {
        const QvtUnitAddress listed = LoadLE32(entry.bytes + QvtDeviceListEntry::kAddress);
        SCOPED_TRACE(listed);
        const bool hasLetter = std::find(lettered.begin(), lettered.end(), listed) != lettered.end();
        EXPECT_EQ(entry.bytes[QvtDeviceListEntry::kImageAttached], 0);
        EXPECT_EQ(entry.bytes[QvtDeviceListEntry::kMediumInDrive], hasLetter ? 0 : 1);
    }
    EXPECT_NE(Tool("sg_turs " + device).exitCode, 0) << "a medium is left after the unmount";
}

TEST_F(MountRoadDriver, AMountOnAnOccupiedUnitTakesItsImageAwayFirstWithARetryAndAPause)
{
    test::MakeCookedIso((Root() / "iso-work").string(), (Root() / "first.iso").string());
    std::filesystem::create_directories(Root() / "second-source");
    std::ofstream(Root() / "second-source" / "second.txt") << std::string(3000, 's');
    int status = -1;
    test::RunShell("xorriso -as mkisofs -quiet -V SECOND -o " + test::Quoted((Root() / "second.iso").string()) + " " +
                       test::Quoted((Root() / "second-source").string()),
                   status);
    ASSERT_EQ(status, 0) << "xorriso failed";
    QvtUnitAddress unit = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindCd, unit));
    CErrorState error(1, 1);
    ASSERT_EQ(*QvtMountImage(&error, mDriver, mMutex, &unit, StoredPath("first.iso").c_str(), nullptr, nullptr),
              CErrorState());
    const char letter = DriveLetter(unit);
    ASSERT_NE(letter, 0);

    // The road compiled into this test, on a driver interface of its own, so
    // that the test sees its volume step and takes its pause. The volume
    // step is the real one.
    IQvtDriverAPI* driver = nullptr;
    Win32::HANDLE mutex = nullptr;
    CErrorState made;
    CreateDriverInterface(&made, &driver, &mutex);
    ASSERT_EQ(made, CErrorState());
    std::vector<std::string> log;
    // The real machine, with the test's eye on the volume step and the pause.
    class CWatchedHost final : public IMountHost {
    public:
        CWatchedHost(std::vector<std::string>& log, IQvtDriverAPI* driver, Win32::HANDLE mutex, QvtUnitAddress unit)
            : mLog(log), mDriver(driver), mMutex(mutex), mUnit(unit) {}
        void Pause(uint32_t milliseconds) override
        {
            EXPECT_TRUE(MutexIsFree(mMutex)) << "the pause holds the driver mutex";
            QvtDeviceInfo info{};
            EXPECT_EQ(mDriver->QueryDevice(mUnit, &info), CErrorState());
            mLog.push_back("pause " + std::to_string(milliseconds) +
                           (info.bytes[QvtDeviceInfo::kImageAttached] != 0 ? " with the old image" : ""));
        }
        CErrorState EjectDrive(char volume, bool force) override
        {
            const CErrorState ejected = mSystem.EjectDrive(volume, force);
            mLog.push_back(std::string("volume ") + volume + (force ? " forced: " : ": ") +
                           std::to_string(ejected.ErrorCode()));
            return ejected;
        }
        void RefreshDrive(char letter, EShellDriveEvent event) override { mSystem.RefreshDrive(letter, event); }

    private:
        std::vector<std::string>& mLog;
        IQvtDriverAPI* mDriver;
        Win32::HANDLE mMutex;
        QvtUnitAddress mUnit;
        CSystemMountHost mSystem;
    } host(log, driver, mutex, unit);
    CDialogMountQuestions questions;

    // A second handle reads the volume: it cannot be locked, so the eject
    // fails until the retry is forced, which takes the volume from it.
    const Win32::HANDLE reader =
        Win32::CreateFileA((std::string("\\\\.\\") + letter + ":").c_str(), Win32::GENERIC_READ,
                           Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE, nullptr, Win32::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, Win32::INVALID_HANDLE_VALUE);
    char ejectFailed[512];
    ASSERT_EQ(ErrorText(eQvtError_EjectFailed, sizeof ejectFailed, ejectFailed), 0);
    CDialogDriver dialogs;
    dialogs.Expect("frmTryAgainWithForce", [&](QWidget& w) {
        auto* message = qobject_cast<QLabel*>(CDialogDriver::Find(w, "lblMessage"));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), QString::fromUtf8(ejectFailed));
        EXPECT_TRUE(MutexIsFree(mutex)) << "the retry dialog holds the driver mutex";
        CDialogDriver::Click(w, "btnTryAgain");
    });
    dialogs.Expect("frmTryAgainWithForce", [](QWidget& w) {
        CDialogDriver::Click(w, "ckbTryAgainWithForce");
        CDialogDriver::Click(w, "btnTryAgain");
    });
    const CErrorState mounted =
        CMountRoad(driver, mutex, questions, host).Mount(&unit, StoredPath("second.iso").c_str(), nullptr, nullptr);
    Win32::CloseHandle(reader);
    DestroyDriverInterface(driver, mutex);

    EXPECT_EQ(mounted, CErrorState());
    EXPECT_EQ(dialogs.Pending(), 0u);
    const std::string refused = "volume " + std::string(1, letter) + ": " + std::to_string(eQvtError_EjectFailed);
    EXPECT_EQ(log, (std::vector<std::string>{refused, refused, std::string("volume ") + letter + " forced: 0",
                                             "pause 3000"}));
    ExpectMounted(unit, kQvtUnitKindCd, StoredPath("second.iso"), /*readOnly=*/true, /*encrypted=*/false);
    const std::filesystem::path dump = Root() / "dump.iso";
    ASSERT_NO_FATAL_FAILURE(Dump(DriveLetter(unit), dump, test::kCookedSector));
    ExpectSameSectors(test::ReadHostFile(dump.string()), test::ReadHostFile((Root() / "second.iso").string()));
    Unmount(unit);
}

} // namespace
} // namespace Qvt::Core
