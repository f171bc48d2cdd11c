// The device notices the console's window takes: what a notice's record
// asks (a table of records, the malformed ones among them), and the tree
// after the storage stand-in's own notices reach the window: a medium that
// came refreshes its drive alone, a volume that came rebuilds the tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTreeWidget>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Messages/Notices.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtMainUI/DeviceNotices.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"

namespace Qvt {
namespace {

using namespace Win32;
using EAction = SDeviceNotice::EAction;

// A volume record as a notice carries it; `size` as its header says.
std::vector<uint8_t> VolumeRecord(DWORD type, DWORD mask, WORD flags, DWORD size = sizeof(DEV_BROADCAST_VOLUME))
{
    DEV_BROADCAST_VOLUME volume{size, type, 0, mask, flags};
    std::vector<uint8_t> bytes(std::max<size_t>(size, sizeof volume));
    std::memcpy(bytes.data(), &volume, sizeof volume);
    return bytes;
}

TEST(DeviceNotices, AVolumeNoticeRefreshesTheDrivesOfItsMediaOrRescans)
{
    struct SCase {
        const char* what;
        WPARAM event;
        std::vector<uint8_t> record; // empty: no record
        EAction action;
        std::string letters;
    };
    const DWORD k = 1u << ('K' - 'A');
    const SCase cases[] = {
        {"a medium came", DBT_DEVICEARRIVAL, VolumeRecord(DBT_DEVTYP_VOLUME, k, DBTF_MEDIA), EAction::RefreshDrives,
         "K"},
        {"media went, bits past Z ignored", DBT_DEVICEREMOVECOMPLETE,
         VolumeRecord(DBT_DEVTYP_VOLUME, 0xFE000001u | k | 1u << 25, DBTF_MEDIA), EAction::RefreshDrives, "AKZ"},
        {"a volume came", DBT_DEVICEARRIVAL, VolumeRecord(DBT_DEVTYP_VOLUME, k, 0), EAction::Rescan, ""},
        {"a volume went", DBT_DEVICEREMOVECOMPLETE, VolumeRecord(DBT_DEVTYP_VOLUME, k, DBTF_NET), EAction::Rescan, ""},
        {"another notice", 0x8001, VolumeRecord(DBT_DEVTYP_VOLUME, k, DBTF_MEDIA), EAction::None, ""},
        {"another device type", DBT_DEVICEARRIVAL, VolumeRecord(5, k, DBTF_MEDIA), EAction::None, ""},
        {"a record shorter than a volume's", DBT_DEVICEARRIVAL,
         VolumeRecord(DBT_DEVTYP_VOLUME, k, DBTF_MEDIA, sizeof(DEV_BROADCAST_HDR)), EAction::None, ""},
        {"no record", DBT_DEVICEARRIVAL, {}, EAction::None, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        const LPARAM record = c.record.empty() ? 0 : reinterpret_cast<LPARAM>(c.record.data());
        const SDeviceNotice notice = ReadDeviceNotice(c.event, record);
        EXPECT_EQ(notice.action, c.action);
        EXPECT_EQ(notice.letters, c.letters);
    }
}

TEST(DeviceNotices, TheWindowRefreshesTheNamedDriveOrRebuildsTheTree)
{
    Ui::AdoptApplication(&Ui::test::TestApplication());
    Messages::BindMessagesToQt();
    test::CMachineCore core;
    core.driver.units = {test::DiskUnit(0, 'K'), test::CdUnit(1, 'M')};
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    const auto caption = [&](char letter) {
        return form->DeviceTree().FindDeviceNodeByDrive(letter)->text(0).toStdString();
    };

    // Both units got an image; the notice names K's medium only.
    core.driver.units[0].imagePath = "Z:\\img\\Work.QVT";
    core.driver.units[1].imagePath = "Z:\\img\\Disc.ISO";
    ASSERT_TRUE(Messages::BroadcastDeviceChange(Messages::VolumeChange::Arrival, 1u << ('K' - 'A'), DBTF_MEDIA));
    EXPECT_TRUE(QTest::qWaitFor([&] { return caption('K') == "(K:) (Work.QVT)"; }));
    EXPECT_EQ(caption('M'), "(M:) (无碟片)");

    // A malformed notice sent straight to the window changes nothing.
    const std::vector<uint8_t> shortRecord =
        VolumeRecord(DBT_DEVTYP_VOLUME, 1u << ('M' - 'A'), DBTF_MEDIA, sizeof(DEV_BROADCAST_HDR));
    SendMessageA(form->Handle(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(shortRecord.data()));
    SendMessageA(form->Handle(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    EXPECT_EQ(caption('M'), "(M:) (无碟片)");

    // A new unit's volume came: the tree is built again and shows it.
    core.driver.units.push_back(test::DiskUnit(2, 'N'));
    ASSERT_TRUE(Messages::BroadcastDeviceChange(Messages::VolumeChange::Arrival, 1u << ('N' - 'A'), 0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->DeviceTree().FindDeviceNodeByDrive('N') != nullptr; }));
    EXPECT_EQ(caption('M'), "(M:) (Disc.ISO)");
    EXPECT_EQ(form->Controls().dtvDeviceTreeView->currentItem(), form->DeviceTree().ProductNode());
}

} // namespace
} // namespace Qvt
