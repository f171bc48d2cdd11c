// The console across a restart of the driver host: its units come back with
// the host (from the saved unit list, the CD unit with its image record), and
// the console's driver interface, whose connection went with the old host,
// finds the new one on the next refresh (F5) without a restart of its own.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Update/AutoUpdateSettings.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "QvtMainUI/ConsoleCore.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/QvtMainForm.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt {
namespace {

using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

Strings Captions(const QTreeWidgetItem* parent)
{
    Strings captions;
    for (int i = 0; i < parent->childCount(); ++i)
        captions.push_back(parent->child(i)->text(0).toStdString());
    return captions;
}

class HostRestart : public test::ControlFileTest {
protected:
    void SetUp() override
    {
        ControlFileTest::SetUp();
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
        Core::OverrideDLLApplication(&Ui::test::TestApplication());
        WriteAutoUpdateInterval(0);
        std::filesystem::create_directories(HostPath("config"));
        std::ofstream(HostPath("config/optical-drives")) << "# none\n";
        std::filesystem::create_directories(HostPath("资料"));
        std::ofstream(HostPath("资料/报告.txt")) << "a file on a disc\n";
        const test::CommandResult made = test::RunCommand("xorriso -outdev '" + HostPath("表.iso").string() +
                                                          "' -volid UNITCD -map '" + HostPath("资料").string() + "' /");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        ASSERT_TRUE(mHost.Start(QVT_HOST));
    }
    void TearDown() override
    {
        EXPECT_EQ(mHost.Stop(), 0);
        ControlFileTest::TearDown();
    }

    // Whether the host lists its disk and CD unit, each with a letter (the
    // CD unit's, its address kept), within the wait.
    bool WaitForUnits(IQvtDriverAPI* given = nullptr, char* cdLetter = nullptr)
    {
        IQvtDriverAPI* driver = given;
        Win32::HANDLE mutex = nullptr;
        if (driver == nullptr) {
            CErrorState error;
            Core::QvtCreateDriverAPI(&error, &driver, &mutex);
            if (driver == nullptr)
                return false;
        }
        char letter = 0;
        const bool listed = WaitUntil([&] {
            std::vector<QvtDeviceListEntry> entries(26);
            uint32_t count = 0;
            if (driver->ListDevices(entries.data(), 26, &count).IsError() || count != 2)
                return false;
            for (uint32_t i = 0; i < count; ++i) {
                const QvtUnitAddress unit = LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress);
                QvtDeviceInfo info{};
                if (driver->QueryDevice(unit, &info).IsError() || info.bytes[QvtDeviceInfo::kDriveLetter] == 0)
                    return false;
                if (LoadLE32(info.bytes + QvtDeviceInfo::kUnitKind) != kQvtUnitKindDisk) {
                    mCdUnit = unit;
                    letter = static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]);
                }
            }
            return true;
        });
        if (given == nullptr)
            Core::QvtDestroyDriverAPI(driver, mutex);
        if (cdLetter != nullptr)
            *cdLetter = letter;
        return listed;
    }

    // One disk and one CD unit, the ISO in the CD unit; the CD unit's letter.
    char MakeUnits()
    {
        IQvtDriverAPI* driver = nullptr;
        Win32::HANDLE mutex = nullptr;
        CErrorState error;
        Core::QvtCreateDriverAPI(&error, &driver, &mutex);
        EXPECT_EQ(error, CErrorState());
        if (driver == nullptr)
            return 0;
        EXPECT_EQ(driver->SetDeviceCount(1, 1), CErrorState());
        char letter = 0;
        EXPECT_TRUE(WaitForUnits(driver, &letter)) << "the units got no letters";
        CErrorState mounted(1, 1);
        Core::QvtMountImage(&mounted, driver, mutex, &mCdUnit, StoredPath("表.iso").c_str(), nullptr, nullptr);
        EXPECT_EQ(mounted, CErrorState());
        Core::QvtDestroyDriverAPI(driver, mutex);
        return letter;
    }

    // The restarted host gave the CD unit its image again: it is taken off.
    void UnmountCd()
    {
        IQvtDriverAPI* driver = nullptr;
        Win32::HANDLE mutex = nullptr;
        CErrorState error;
        Core::QvtCreateDriverAPI(&error, &driver, &mutex);
        ASSERT_EQ(error, CErrorState());
        QvtDeviceInfo info{};
        EXPECT_EQ(driver->QueryDevice(mCdUnit, &info), CErrorState());
        EXPECT_NE(info.bytes[QvtDeviceInfo::kImageAttached], 0) << "the unit came back without its image";
        EXPECT_EQ(driver->Unmount(mCdUnit, 0), CErrorState());
        Core::QvtDestroyDriverAPI(driver, mutex);
    }

    Nt::test::CHostProcess mHost;
    QvtUnitAddress mCdUnit = 0;
};

TEST_F(HostRestart, AConsoleListsTheUnitsOfARestartedHostAfterF5)
{
    const char letter = MakeUnits();
    ASSERT_NE(letter, 0);
    const std::string loaded = std::string("(") + letter + ":) UNITCD (表.iso)";

    CConsoleCore core;
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    QAction* refresh = form->Action("actRefrehDevice");
    ASSERT_EQ(refresh->shortcut().toString().toStdString(), "F5");
    ASSERT_TRUE(WaitUntil([&] {
        refresh->trigger();
        return Captions(form->DeviceTree().CdromNode()) == Strings{loaded};
    })) << Captions(form->DeviceTree().CdromNode()).size();
    const Strings disks = Captions(form->DeviceTree().HardDiskNode());
    ASSERT_EQ(disks.size(), 1u);

    // The host goes and comes back with the CD unit holding its image; the
    // console stays. The medium then goes, as another program unmounts it:
    // only a console that reached the new host can show the empty drive.
    ASSERT_EQ(mHost.Stop(), 0);
    ASSERT_TRUE(mHost.Start(QVT_HOST));
    const std::string empty = std::string("(") + letter + ":) (无碟片)";
    UnmountCd();

    EXPECT_TRUE(WaitUntil([&] {
        refresh->trigger();
        return Captions(form->DeviceTree().CdromNode()) == Strings{empty};
    })) << (Captions(form->DeviceTree().CdromNode()).empty() ? "" : Captions(form->DeviceTree().CdromNode())[0]);
    EXPECT_EQ(Captions(form->DeviceTree().HardDiskNode()), disks);

    // A bus rescan lists them as well, through the same interface.
    form->Action("actRescanBus")->trigger();
    EXPECT_EQ(Captions(form->DeviceTree().CdromNode()), Strings{empty});
    EXPECT_EQ(Captions(form->DeviceTree().HardDiskNode()), disks);
}

// What a user meets: the console's loop runs while the host is away, so
// the volumes' notices empty its tree and the image's row; after the host
// is back, one F5 lists its units again, and the row shows the letter.
TEST_F(HostRestart, F5ListsTheUnitsAgainAfterTheConsoleSawTheHostGo)
{
    const char letter = MakeUnits();
    ASSERT_NE(letter, 0);
    const std::string loaded = std::string("(") + letter + ":) UNITCD (表.iso)";

    CConsoleCore core;
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    std::string iso;
    ASSERT_TRUE(Text::Utf8FromCp936(StoredPath("表.iso"), iso).IsntError());
    ASSERT_EQ(form->ImageList()->AddImageToDatabase(iso, false), CErrorState());
    const int row = form->ImageList()->FindImageNodeByImageName(iso);
    QAction* refresh = form->Action("actRefrehDevice");
    ASSERT_TRUE(WaitUntil([&] {
        refresh->trigger();
        return Captions(form->DeviceTree().CdromNode()) == Strings{loaded};
    }));
    EXPECT_EQ(form->ImageList()->Model().Row(row).mountState, std::string(1, letter) + ":\\ ");

    ASSERT_EQ(mHost.Stop(), 0);
    EXPECT_TRUE(WaitUntil([&] { return form->DeviceTree().CdromNode()->childCount() == 0; }))
        << "the console never heard that the units went";
    EXPECT_EQ(form->ImageList()->Model().Row(row).mountState, "") << "the row still names a unit that went";

    ASSERT_TRUE(mHost.Start(QVT_HOST));
    ASSERT_TRUE(WaitForUnits()) << "the restarted host lists no units";
    ASSERT_TRUE(WaitUntil([&] {
        const char root[] = {letter, ':', '\\', 0};
        char label[64] = {};
        return Win32::GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0) &&
               std::string(label) == "UNITCD";
    })) << "the restarted host did not read its CD again";
    refresh->trigger();
    EXPECT_EQ(Captions(form->DeviceTree().CdromNode()), Strings{loaded});
    EXPECT_EQ(Captions(form->DeviceTree().HardDiskNode()).size(), 1u);
    EXPECT_EQ(form->ImageList()->Model().Row(row).mountState, std::string(1, letter) + ":\\ ");
    UnmountCd();
}

} // namespace
} // namespace Qvt
