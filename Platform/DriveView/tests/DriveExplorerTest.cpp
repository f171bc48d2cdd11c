// The console's "资源管理器(&E)" on the real driver host: the command of the
// menus and the tray's entry of a mounted encrypted disk open the unit's
// drive folder with the desktop's file manager, here a stand-in opener
// found first on PATH that writes down the arguments it was given; a unit
// without a medium has no folder and opens nothing.
#include <gtest/gtest.h>

#include <sys/statfs.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTreeWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Ui/TrayIcon.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Update/AutoUpdateSettings.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/QvtMainForm.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long kFuseMagic = 0x65735546;

bool WaitUntil(const std::function<bool()>& done)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool IsFuseMount(const fs::path& path)
{
    struct statfs status{};
    return ::statfs(path.c_str(), &status) == 0 && status.f_type == kFuseMagic;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

QAction* EntryOf(const QMenu& menu, const QString& text)
{
    for (QAction* entry : menu.actions())
        if (entry->text() == text)
            return entry;
    return nullptr;
}

class DriveExplorer : public test::DriverHostTest {
protected:
    void SetUp() override
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse on this machine: the drive views cannot be served";
        DriverHostTest::SetUp();
        WriteAutoUpdateInterval(0);
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
        // The desktop's opener: one line for each time it ran, its
        // arguments separated by a '|'.
        const fs::path bin = HostPath("bin");
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nIFS='|'\nprintf '%s\\n' \"$*\" >> '" << mOpened.string()
                                        << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        mPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (bin.string() + ":" + mPath).c_str(), 1);
    }

    void TearDown() override
    {
        if (!mPath.empty())
            ::setenv("PATH", mPath.c_str(), 1);
        DriverHostTest::TearDown();
    }

    void PrepareRoot() override
    {
        fs::create_directories(Root() / "config");
        std::ofstream(Root() / "config/optical-drives") << "# none\n";
    }

    fs::path Folder(char letter) const { return Root() / "drives" / std::string(1, letter); }

    const fs::path mOpened = HostPath("opened");
    std::string mPath;
};

TEST_F(DriveExplorer, TheCommandAndTheTrayEntryOpenTheUnitsFolder)
{
    // Two disk units with their letters: one for the disk, one left empty.
    ASSERT_EQ(mDriver->SetDeviceCount(2, 1), CErrorState());
    std::vector<char> diskLetters;
    ASSERT_TRUE(WaitUntil([&] {
        diskLetters.clear();
        for (const QvtDeviceListEntry& listed : Units()) {
            const char each = DriveLetter(LoadLE32(listed.bytes + QvtDeviceListEntry::kAddress));
            if (each != 0 && LoadLE32(listed.bytes + QvtDeviceListEntry::kUnitKind) == kQvtUnitKindDisk)
                diskLetters.push_back(each);
        }
        return diskLetters.size() == 2;
    }));
    CreateFatDisk("资料", 16 << 20, test::kDriverHostPassphrase);
    QvtUnitAddress unit = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindDisk, unit));
    ASSERT_EQ(MountWithPassphrase(unit, "资料.qvt"), CErrorState());
    const char letter = DriveLetter(unit);
    const char empty = diskLetters[0] == letter ? diskLetters[1] : diskLetters[0];
    ASSERT_TRUE(WaitUntil([&] { return IsFuseMount(Folder(letter)); })) << "no folder for " << letter;

    // The desktop has a tray for the console's icon.
    Ui::CTrayIcon::OverrideAvailable(true);
    CConsoleCore core;
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    QTreeWidgetItem* node = form->DeviceTree().FindDeviceNodeByDrive(letter);
    ASSERT_NE(node, nullptr);
    form->Controls().dtvDeviceTreeView->setCurrentItem(node);
    QAction* command = form->Action("actExplorer");
    EXPECT_EQ(command->text(), QStringLiteral("资源管理器(&E)"));
    ASSERT_TRUE(command->isEnabled());
    command->trigger();
    const std::string once = Folder(letter).string() + "\n";
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(mOpened) == once; })) << ReadAll(mOpened);

    // The tray's entry of the same unit; then of the other disk unit, which
    // holds no medium and so has no folder to open. The menu is filled as
    // the icon's right click opens it.
    form->MinimizeToTray();
    form->TrayIcon().Click(Ui::ETrayClick::RightButtonUp);
    QMenu* trayMenu = form->Controls().trayMenu.pmTrayPopupMenu;
    ASSERT_TRUE(trayMenu->isVisible());
    trayMenu->hide();
    const QMenu* disks = form->Controls().trayMenu.pmiFileDiskSet;
    const auto trayEntry = [&](char drive) -> QAction* {
        const QString prefix = QStringLiteral("(%1:)").arg(QLatin1Char(drive));
        for (const QAction* set : disks->actions())
            if (set->menu() != nullptr && set->text().startsWith(prefix))
                return EntryOf(*set->menu(), QStringLiteral("资源管理器(&E)"));
        return nullptr;
    };
    QAction* entry = trayEntry(letter);
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    const std::string twice = once + once;
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(mOpened) == twice; })) << ReadAll(mOpened);

    QAction* none = trayEntry(empty);
    ASSERT_NE(none, nullptr);
    none->trigger();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReadAll(mOpened), twice);
    form.reset();
    Ui::CTrayIcon::OverrideAvailable(std::nullopt);
    Unmount(unit);
}

} // namespace
} // namespace Qvt
