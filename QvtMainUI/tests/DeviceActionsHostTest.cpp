// The commands on drives against the driver host program: an encrypted
// FAT16 file disk mounted from its unit's mount submenu, the passphrase
// typed into the core's prompt; unmount all; and a change of the unit
// counts, whose surplus units the driver deletes when the console's timer
// fires. The volume's label is read from the unit's boot sector by minfo.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "Base/LittleEndian.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/Update/AutoUpdateSettings.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/DeviceCommands.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/QvtMainForm.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;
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

std::string VolumeLabel(char letter)
{
    const char root[] = {letter, ':', '\\', 0};
    char name[260] = {};
    if (Win32::GetVolumeInformationA(root, name, sizeof name, nullptr, nullptr, nullptr, nullptr, 0) == 0)
        return "";
    return name;
}

class DeviceActionsHost : public test::DriverHostTest {
protected:
    void SetUp() override
    {
        DriverHostTest::SetUp();
        // The console's automatic version check finds nothing due.
        WriteAutoUpdateInterval(0);
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
        ASSERT_EQ(mDriver->SetDeviceCount(2, 2), CErrorState());
        ASSERT_TRUE(WaitUntil([&] { return LetteredUnits() == 4; })) << "the units got no letters";
    }

    // The units the driver lists that have a letter.
    size_t LetteredUnits()
    {
        size_t lettered = 0;
        for (const QvtDeviceListEntry& entry : Units())
            lettered += DriveLetter(LoadLE32(entry.bytes + QvtDeviceListEntry::kAddress)) != 0 ? 1 : 0;
        return lettered;
    }
    // The image's Windows path as the console keeps it (UTF-8).
    std::string ConsolePath(const std::string& name) const
    {
        std::string path;
        EXPECT_TRUE(Text::Utf8FromCp936(StoredPath(name), path).IsntError());
        return path;
    }
};

TEST_F(DeviceActionsHost, AnEncryptedDiskMountsFromItsUnitsMenuAndUnmountAllAndACountChangeReachTheDriver)
{
    CreateFatDisk("work", 16 << 20, test::kDriverHostPassphrase);
    CConsoleCore core;
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    const std::string image = ConsolePath("work.qvt");
    ASSERT_EQ(form->ImageList()->AddImageToDatabase(image, false), CErrorState());
    ASSERT_EQ(form->DeviceTree().HardDiskNode()->childCount(), 2);
    QTreeWidgetItem* unit = form->DeviceTree().HardDiskNode()->child(0);
    const char letter = DeviceNodeInfoOf(unit)->driveLetter;
    ASSERT_NE(letter, 0);
    const std::string at = std::string("(") + letter + ":)";

    // The unit's mount submenu offers the disk; the prompt takes the
    // passphrase.
    form->Controls().dtvDeviceTreeView->setCurrentItem(unit);
    QMenu* popup = form->Controls().popupMenus.dpmDevicePopupMenu;
    popup->popup(QPoint(0, 0));
    QApplication::processEvents();
    popup->hide();
    QAction* entry = nullptr;
    for (QAction* each : form->Controls().popupMenus.mountDriveItem->menu()->actions())
        if (each->text() == QStringLiteral("work.qvt"))
            entry = each;
    ASSERT_NE(entry, nullptr);
    {
        CDialogDriver dialogs;
        dialogs.Expect("frmPassphrase", [](QWidget& w) {
            CDialogDriver::Type(w, "edtPassphrase", QString::fromUtf8(test::kDriverHostPassphrase));
            CDialogDriver::Click(w, "btnOK");
        });
        entry->trigger();
    }
    EXPECT_EQ(DeviceNodeInfoOf(unit)->imagePath, image);
    const int row = form->ImageList()->FindImageNodeByImageName(image);
    EXPECT_EQ(form->ImageList()->Model().Row(row).mountState, std::string(1, letter) + ":\\ ");

    // The label the volume's boot sector holds, as minfo reads it; the node
    // names it once the system has read the new medium.
    const std::filesystem::path dump = Root() / "dump.img";
    ASSERT_NO_FATAL_FAILURE(Dump(letter, dump, 512));
    const test::CommandResult info = test::RunCommand("minfo -i " + dump.string() + " ::");
    ASSERT_EQ(info.exitCode, 0) << info.output;
    constexpr std::string_view kKey = "disk label=\"";
    const size_t found = info.output.find(kKey);
    ASSERT_NE(found, std::string::npos) << info.output;
    std::string fatLabel = info.output.substr(found + kKey.size(), 11);
    fatLabel.erase(fatLabel.find_last_not_of(' ') + 1);
    ASSERT_FALSE(fatLabel.empty());
    ASSERT_TRUE(WaitUntil([&] { return VolumeLabel(letter) == fatLabel; }));
    form->Action("actRefrehDevice")->trigger();
    EXPECT_EQ(unit->text(0).toStdString(), at + " " + fatLabel + " (work.qvt)");

    // Unmount all, after Yes: the node and the row show no image.
    {
        CDialogDriver dialogs;
        dialogs.Expect("MessageBox", [](QWidget& box) { CDialogDriver::Click(box, "btnYes"); });
        form->Action("actUnMountAllImages")->trigger();
    }
    EXPECT_EQ(unit->text(0).toStdString(), at + " (无碟片)");
    EXPECT_EQ(form->ImageList()->Model().Row(row).mountState, "");
    EXPECT_EQ(Units().size(), 4u);

    // One unit of each kind: the driver lists two once the timer fired.
    form->Controls().ChangeDeviceCountTimer->setInterval(50);
    form->DeviceCommands().ChangeDeviceCount(1, 1);
    EXPECT_TRUE(WaitUntil([&] { return Units().size() == 2; }));
}

} // namespace
} // namespace Qvt
