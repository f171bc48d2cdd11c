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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "Base/LittleEndian.h"
#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/ShellApi.h"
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
#include "Shared/Image/FatLayout.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/Image/tests/FatOracle.h"
#include "TestSupport/ShellCommand.h"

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


// "系统属性" on a CD unit shows the system's sheet of an optical drive: the
// unit as INQUIRY names it and its DVD region, none set yet, with the five
// changes a new drive allows.
using SystemProperties = DeviceActionsHost;

TEST_F(SystemProperties, ACdUnitShowsTheDriveAndItsRegion)
{
    CConsoleCore core;
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    ASSERT_GT(form->DeviceTree().CdromNode()->childCount(), 0);
    QTreeWidgetItem* unit = form->DeviceTree().CdromNode()->child(0);
    form->Controls().dtvDeviceTreeView->setCurrentItem(unit);
    ASSERT_TRUE(form->Action("actSystemProperty")->isEnabled());
    form->Action("actSystemProperty")->trigger();
    QWidget* sheet = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == QStringLiteral("frmOpticalDrive") && window->isVisible())
                sheet = window;
        return sheet != nullptr;
    }));
    EXPECT_EQ(sheet->windowTitle(), QString(QChar::fromLatin1(DeviceNodeInfoOf(unit)->driveLetter)) + QStringLiteral(": 属性"));
    EXPECT_FALSE(CDialogDriver::LabelText(*sheet, "lbDevice").isEmpty());
    EXPECT_EQ(CDialogDriver::LabelText(*sheet, "lbRegion"), QStringLiteral("未设置"));
    EXPECT_EQ(CDialogDriver::LabelText(*sheet, "lbRegionChanges"), QStringLiteral("5"));
    std::filesystem::create_directories(QVT_SCREENSHOT_DIR);
    EXPECT_EQ(Ui::test::GrabAndCheck(*sheet, QVT_SCREENSHOT_DIR "/optical-drive-sheet.png"), std::vector<std::string>{});
    sheet->close();
}

// A disk with no file system the drive's folder can read (all its sectors
// zero, as a disk made without formatting): "资源管理器(&E)" says so in the
// system's words and offers to format it; No leaves the disk as it is, Yes
// formats it FAT through its volume file (fsck.fat finds it whole), after
// which the folder is there and opens. The log says why it was absent.
using UnformattedDisk = DeviceActionsHost;

TEST_F(UnformattedDisk, ExplorerSaysTheDiskIsNotFormattedAndFormatsItFatWhenAsked)
{
    ::setenv("QVT_LOG", "file", 1);
    Log::OpenSystemLog("QvtMainUI", Root().string());
    constexpr uint64_t kSize = 8 << 20;
    CreateFileDisk("空白盘", kSize, test::kDriverHostPassphrase, 1, [](CQvtStream& stream) {
        const std::vector<uint8_t> zeros(1 << 16);
        CErrorState written;
        for (uint64_t at = 0; at < kSize && written.IsntError(); at += zeros.size())
            written = stream.Write(static_cast<uint32_t>(zeros.size()), zeros.data());
        return written;
    });
    QvtUnitAddress unit = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindDisk, unit));
    const char letter = DriveLetter(unit);
    ASSERT_EQ(MountWithPassphrase(unit, "空白盘.qvt"), CErrorState());
    const std::filesystem::path volume = Root() / "drives" / (std::string(1, letter) + ".volume");
    const std::filesystem::path folder = Root() / "drives" / std::string(1, letter);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(volume); })) << "no volume file";
    ASSERT_TRUE(WaitUntil([&] {
        const char root[] = {letter, ':', '\\', 0};
        return !Win32::GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0) &&
               Win32::GetLastError() == Win32::ERROR_UNRECOGNIZED_VOLUME;
    })) << "the system did not read the medium";
    EXPECT_FALSE(std::filesystem::exists(folder));

    CConsoleCore core;
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    QTreeWidgetItem* node = form->DeviceTree().FindDeviceNodeByDrive(letter);
    ASSERT_NE(node, nullptr);
    form->Controls().dtvDeviceTreeView->setCurrentItem(node);
    std::vector<std::string> opened;
    Win32::SetShellExecuteRecorder([&](const Win32::SShellExecuteCall& call) { opened.push_back(call.file); });
    const std::string question = std::string("驱动器 ") + letter + " 中的磁盘未被格式化。\n想现在格式化吗?";

    // No: nothing is written and nothing opens.
    {
        CDialogDriver dialogs;
        dialogs.Expect("MessageBox", [&](QWidget& box) {
            EXPECT_TRUE(Ui::test::ShowsText(box, QString::fromStdString(question)));
            std::filesystem::create_directories(QVT_SCREENSHOT_DIR);
            EXPECT_EQ(Ui::test::GrabAndCheck(box, QVT_SCREENSHOT_DIR "/unformatted-disk.png"),
                      std::vector<std::string>{});
            CDialogDriver::Click(box, "btnNo");
        });
        form->Action("actExplorer")->trigger();
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_NE(test::RunCommand("fsck.fat -n " + volume.string()).exitCode, 0) << "the disk was written";

    // Yes: formatted, then opened.
    {
        CDialogDriver dialogs;
        dialogs.Expect("MessageBox", [](QWidget& box) { CDialogDriver::Click(box, "btnYes"); });
        dialogs.Expect("MessageBox", [](QWidget& box) {
            EXPECT_TRUE(Ui::test::ShowsText(box, QStringLiteral("格式化完毕。")));
            CDialogDriver::Click(box, "btnOK");
        });
        form->Action("actExplorer")->trigger();
    }
    EXPECT_EQ(opened, std::vector<std::string>{std::string(1, letter) + ":\\"});
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // 8 MB: FAT16 by the formatter's rule, laid out as its size allows.
    FatData layout;
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat16, kSize / 512, layout));
    EXPECT_TRUE(test::FsckAccepts(volume.string(), layout));
    std::ofstream(folder / "报告.txt") << "written into the formatted disk";
    EXPECT_TRUE(std::filesystem::exists(folder / "报告.txt"));

    std::ifstream logFile(Root() / "log" / "QvtMainUI.log");
    const std::string log{std::istreambuf_iterator<char>(logFile), std::istreambuf_iterator<char>()};
    EXPECT_NE(log.find(std::string("drive ") + letter + ": the disk holds no file system the folder can read"),
              std::string::npos)
        << log;
    Win32::SetShellExecuteRecorder({});
    Log::CloseSystemLog();
    Unmount(unit);
}

} // namespace
} // namespace Qvt
