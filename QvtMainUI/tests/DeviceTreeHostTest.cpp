// The device tree against the driver host program on the test's own state
// root: two disk and two CD units of the driver, one of each holding an
// image the core mounted (a plain file disk that mkfs.fat formatted, an ISO
// that xorriso made), and simulated CD drives holding a labelled ISO, the
// same ISO with its volume identifiers blanked, a medium of no file system,
// and no medium. Captions are checked against the letters the driver and
// the ASPI layer report and the labels iso-info and fatlabel read.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Update/AutoUpdateSettings.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/QvtMainForm.h"
#include "Shared/Cipher/RandomPool.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt {
namespace {

using test::Bytes;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kDiskSize = 4 << 20;
constexpr uint32_t kSector = 2048;
// Where the simulated drives sit.
constexpr uint8_t kSimPort = 3;

bool WaitUntil(const std::function<bool()>& done)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// The label of a FAT file system, as fatlabel reads it.
std::string FatLabel(const std::string& path)
{
    const test::CommandResult ran = test::RunCommand("fatlabel " + Quoted(path));
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    return Trimmed(ran.output);
}

// The volume identifier of an ISO 9660 image, as iso-info reads it (it
// prints no line for an empty one).
std::string IsoVolume(const std::string& path)
{
    const test::CommandResult ran = test::RunCommand("iso-info -d -i " + Quoted(path));
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    EXPECT_NE(ran.output.find("\nISO 9660 image:"), std::string::npos) << ran.output;
    constexpr char kKey[] = "\nVolume      :";
    const size_t at = ran.output.find(kKey);
    if (at == std::string::npos)
        return "";
    const size_t begin = at + std::strlen(kKey);
    return Trimmed(ran.output.substr(begin, ran.output.find('\n', begin) - begin).erase(0, 1));
}

class DeviceTreeHost : public test::ControlFileTest {
protected:
    void SetUp() override
    {
        ControlFileTest::SetUp();
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
        Core::OverrideDLLApplication(&Ui::test::TestApplication());
        MakeMedia();
        // The console's automatic version check finds nothing due.
        WriteAutoUpdateInterval(0);
        ASSERT_TRUE(mHost.Start(QVT_HOST));
        CErrorState error;
        Core::QvtCreateDriverAPI(&error, &mDriver, &mDriverMutex);
        ASSERT_EQ(error, CErrorState());
        ASSERT_EQ(mDriver->SetDeviceCount(2, 2), CErrorState());
        ASSERT_TRUE(WaitUntil([&] { return UnitLetters().size() == 4; })) << "the units got no letters";
        Core::QvtCreateWnAspi32(&error, &mAspi, &mAspiMutex);
        ASSERT_EQ(error, CErrorState());
    }
    void TearDown() override
    {
        if (mAspi != nullptr)
            Core::QvtDestroyWnAspi32(mAspi, mAspiMutex);
        if (mDriver != nullptr)
            Core::QvtDestroyDriverAPI(mDriver, mDriverMutex);
        EXPECT_EQ(mHost.Stop(), 0);
        ControlFileTest::TearDown();
    }

    // The discs of the simulated drives, described under simcd/, and no
    // real optical drive of the machine.
    void MakeMedia()
    {
        std::filesystem::create_directories(HostPath("content"));
        std::ofstream(HostPath("content/README.TXT")) << "a file on a disc\n";
        MakeIso("data.iso", "DATA");
        MakeIso("unit.iso", "UNITCD");
        Bytes blank = FileBytes("data.iso");
        // Every volume descriptor's identifier in spaces.
        for (size_t at = 16 * kSector; at + kSector <= blank.size() && blank[at] != 255; at += kSector) {
            if (blank[at] == 1)
                std::fill(blank.begin() + at + 40, blank.begin() + at + 72, ' ');
        }
        WriteHostFile("blank.iso", blank);
        WriteHostFile("nofs.iso", Bytes(64 * kSector, 0));

        std::filesystem::create_directories(HostPath("config"));
        std::ofstream(HostPath("config/optical-drives")) << "# none\n";
        std::filesystem::create_directories(HostPath("simcd"));
        const char* media[] = {"data.iso", "blank.iso", "nofs.iso", nullptr};
        for (uint8_t target = 0; target < 4; ++target) {
            std::ofstream description(HostPath("simcd/drive" + std::to_string(target)));
            description << "port " << int{kSimPort} << "\ntarget " << int{target} << "\n";
            if (media[target] != nullptr)
                description << "image " << HostPath(media[target]).string() << "\n";
        }
    }
    void MakeIso(const std::string& name, const std::string& volumeId)
    {
        const test::CommandResult made = test::RunCommand("xorriso -outdev " + Quoted(HostPath(name).string()) +
                                                          " -volid " + volumeId + " -map " +
                                                          Quoted(HostPath("content").string()) + " /");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    // A file disk without a cipher whose one data file mkfs.fat formats.
    void MakeFatDisk(const std::string& name, const std::string& label)
    {
        CQvControlFile control(test::FixedClock);
        CCipherContext cipher;
        ASSERT_EQ(control.Create(FILE_DISK_IMAGE_TYPE, name.c_str(), 1, NO_ALGORITHM, 0, 0, kDiskSize, false, nullptr,
                                 "owner", nullptr, nullptr, nullptr, &mPool, &cipher),
                  CErrorState());
        auto mountInfo = test::FileDiskMountInfo(kDiskSize, NO_ALGORITHM, 0);
        auto& disk = static_cast<CQvtFileDeviceMountInfo&>(*mountInfo->DeviceMountInfo());
        ASSERT_EQ(disk.FileInfoSet().GetFileInfo(0).SetPath((name + ".001").c_str()), CErrorState());
        ASSERT_EQ(control.SetMountInfo(*mountInfo, true), CErrorState());
        WriteChain(control, name + ".qvt");
        std::ofstream(HostPath(name + ".001"), std::ios::binary);
        std::filesystem::resize_file(HostPath(name + ".001"), kDiskSize);
        const test::CommandResult made =
            test::RunCommand("mkfs.fat -n " + label + " " + Quoted(HostPath(name + ".001").string()));
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    void Mount(QvtUnitAddress unit, const std::string& image)
    {
        CErrorState error(1, 1);
        Core::QvtMountImage(&error, mDriver, mDriverMutex, &unit, StoredPath(image).c_str(), nullptr, nullptr);
        ASSERT_EQ(error, CErrorState()) << image;
    }

    // The driver's units with their kinds and the letters they report.
    struct SUnit {
        QvtUnitAddress address;
        uint32_t kind;
        char letter;
    };
    std::vector<SUnit> UnitLetters()
    {
        std::vector<SUnit> units;
        std::vector<QvtDeviceListEntry> entries(26);
        uint32_t count = 0;
        if (mDriver->ListDevices(entries.data(), 26, &count).IsError())
            return units;
        for (uint32_t i = 0; i < count && i < 26; ++i) {
            const QvtUnitAddress address = LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress);
            QvtDeviceInfo info{};
            if (mDriver->QueryDevice(address, &info).IsntError() && info.bytes[QvtDeviceInfo::kDriveLetter] != 0)
                units.push_back({address, LoadLE32(info.bytes + QvtDeviceInfo::kUnitKind),
                                 static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter])});
        }
        return units;
    }
    // The letter the ASPI layer gives the simulated drive at `target` (the
    // adapter count first, as its devices are counted then).
    char SimulatedDriveLetter(uint8_t target)
    {
        CErrorState error;
        uint8_t adapters = 0;
        Core::QvtAspiGetAdapterCount(&error, mAspi, &adapters);
        EXPECT_EQ(error, CErrorState());
        EXPECT_GT(adapters, kSimPort);
        QvtUnitAddress device = uint32_t{kSimPort} << 8 | uint32_t{target} << 16;
        Core::QvtAspiGetDriveLetter(&error, mAspi, &device);
        EXPECT_EQ(error, CErrorState());
        return static_cast<char>(device & 0xFF);
    }
    static bool VolumeLabelIs(char letter, const std::string& label)
    {
        const char root[] = {letter, ':', '\\', 0};
        char name[260] = {};
        return Win32::GetVolumeInformationA(root, name, sizeof name, nullptr, nullptr, nullptr, nullptr, 0) != 0 &&
               name == label;
    }

    Nt::test::CHostProcess mHost;
    IQvtDriverAPI* mDriver = nullptr;
    Win32::HANDLE mDriverMutex = nullptr;
    IWnAspi32* mAspi = nullptr;
    Win32::HANDLE mAspiMutex = nullptr;
    CQvtGlobalRandomPool mPool;
};

Strings Captions(const QTreeWidgetItem* parent)
{
    Strings captions;
    for (int i = 0; i < parent->childCount(); ++i)
        captions.push_back(parent->child(i)->text(0).toStdString());
    return captions;
}

Strings Sorted(Strings captions)
{
    std::sort(captions.begin(), captions.end());
    return captions;
}

TEST_F(DeviceTreeHost, TheTreeShowsTheDriversUnitsAndTheMachinesOtherDrivesWithTheirVolumes)
{
    // An image on one unit of each kind.
    std::vector<SUnit> disks, cds;
    for (const SUnit& unit : UnitLetters())
        (unit.kind == kQvtUnitKindDisk ? disks : cds).push_back(unit);
    ASSERT_EQ(disks.size(), 2u);
    ASSERT_EQ(cds.size(), 2u);
    MakeFatDisk("work", "WORK");
    Mount(disks[0].address, "work.qvt");
    Mount(cds[0].address, "unit.iso");

    // The labels as independent readers see them, and the host's records
    // once it has read the new media.
    const std::string workLabel = FatLabel(HostPath("work.001").string());
    const std::string dataLabel = IsoVolume(HostPath("data.iso").string());
    const std::string unitLabel = IsoVolume(HostPath("unit.iso").string());
    EXPECT_EQ(workLabel, "WORK");
    EXPECT_EQ(dataLabel, "DATA");
    EXPECT_EQ(IsoVolume(HostPath("blank.iso").string()), "") << "the blanked disc has no label";
    ASSERT_TRUE(WaitUntil([&] { return VolumeLabelIs(disks[0].letter, workLabel); }));
    ASSERT_TRUE(WaitUntil([&] { return VolumeLabelIs(cds[0].letter, unitLabel); }));

    const char data = SimulatedDriveLetter(0), blank = SimulatedDriveLetter(1), nofs = SimulatedDriveLetter(2),
               empty = SimulatedDriveLetter(3);
    CConsoleCore core;
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    const auto at = [](char letter) { return std::string("(") + letter + ":)"; };
    EXPECT_EQ(Captions(form->DeviceTree().HardDiskNode()),
              Sorted({at(disks[0].letter) + " " + workLabel + " (work.qvt)", at(disks[1].letter) + " (无碟片)"}));
    EXPECT_EQ(Captions(form->DeviceTree().CdromNode()),
              Sorted({at(cds[0].letter) + " " + unitLabel + " (unit.iso)", at(cds[1].letter) + " (无碟片)"}));
    // The ASPI layer also sees the driver's CD units: never listed here.
    EXPECT_EQ(Captions(form->DeviceTree().OtherCdromNode()),
              Sorted({at(data) + " " + dataLabel, at(blank), at(nofs), at(empty) + " (无碟片)"}));

    // A disc without a label, or of no known file system, can be imaged;
    // a drive without one cannot.
    QTreeWidget* tree = form->Controls().dtvDeviceTreeView;
    const std::map<char, bool> imaged = {{data, true}, {blank, true}, {nofs, true}, {empty, false}};
    for (const auto& [letter, canImage] : imaged) {
        SCOPED_TRACE(letter);
        tree->setCurrentItem(form->DeviceTree().FindDeviceNodeByDrive(letter));
        EXPECT_EQ(form->Action("actMakeISOImage")->isEnabled(), canImage);
    }

    form->resize(760, 460);
    form->show();
    tree->setCurrentItem(form->DeviceTree().FindDeviceNodeByDrive(disks[0].letter));
    QApplication::processEvents();
    std::filesystem::create_directories(QVT_SCREENSHOT_DIR);
    for (const std::string& problem :
         Ui::test::GrabAndCheck(*form, QStringLiteral(QVT_SCREENSHOT_DIR "/frmMainUI-devices.png")))
        ADD_FAILURE() << problem;
}

// The host's storage stack tells every window when a unit's medium comes
// or goes: the console reads that drive again by itself.
TEST_F(DeviceTreeHost, AUnitsMediumNoticesRefreshItsNodeAsAnIsoIsMountedAndEjected)
{
    CConsoleCore core;
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    SUnit cd{};
    for (const SUnit& unit : UnitLetters())
        if (unit.kind != kQvtUnitKindDisk)
            cd = unit;
    ASSERT_NE(cd.letter, 0);
    const std::string at = std::string("(") + cd.letter + ":)";
    const auto caption = [&] { return form->DeviceTree().FindDeviceNodeByDrive(cd.letter)->text(0).toStdString(); };
    EXPECT_EQ(caption(), at + " (无碟片)");

    Mount(cd.address, "unit.iso");
    EXPECT_TRUE(QTest::qWaitFor([&] { return caption() == at + " UNITCD (unit.iso)"; }, 20000)) << caption();
    ASSERT_EQ(mDriver->Eject(cd.address, 0), CErrorState());
    EXPECT_TRUE(QTest::qWaitFor([&] { return caption() == at + " (unit.iso)"; }, 20000)) << caption();
}

} // namespace
} // namespace Qvt
