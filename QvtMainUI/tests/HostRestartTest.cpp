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
#include "QvtMainUI/DeviceTreePane.h"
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
        EXPECT_TRUE(WaitUntil([&] {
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
        })) << "the units got no letters";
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

} // namespace
} // namespace Qvt
