// The device tree on a core of the test: the driver's units and the ASPI
// scan are scripted, the volumes are records in the test's state root. The
// tree is built from them as the form starts, rebuilt on a bus rescan and
// refreshed on F5; what fails leaves nodes out or unchanged; a right press
// selects only when nothing else is held; nodes are never edited.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageRows.h"
#include "QvtMainUI/MainImageList.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/StatusBar.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"
#include "Shared/Image/ImageKinds.h"

namespace Qvt {
namespace {

using Win32::SVolumeRecord;
using Strings = std::vector<std::string>;

using test::CdUnit;
using test::DiskUnit;

// The console's core with the driver and the ASPI manager scripted, the
// image kinds it tells, and mutexes whose waits time out.
class CTreeCore final : public test::CMachineCore {
public:
    // When set, QvtWaitNamedMutex reports a timeout for the driver's mutex. This lets tests check
    // what the tree does when it cannot take the driver's lock.
    bool driverWaitsTimeOut = false;
    // The same as the flag above, but for the ASPI manager's mutex.
    bool aspiWaitsTimeOut = false;
    // The core is asked for image types by path; a path missing from this map makes
    // QvtGetImageType fail.
    std::map<std::string, uint32_t> imageTypes; // by UTF-8 path
    // Every path the tree passes to QvtGetImageType, in call order, including paths that fail.
    // Tests use it to see which paths bypassed the image rows.
    Strings typeQueries;                        // UTF-8 paths asked

    // Only the mutex chosen by a flag times out, with error 258. Every other wait goes to
    // CMachineCore as usual.
    CErrorState QvtWaitNamedMutex(HANDLE mutex, uint32_t milliseconds) override
    {
        if ((driverWaitsTimeOut && mutex == driverMutex) || (aspiWaitsTimeOut && mutex == aspiMutex))
            return CErrorState(0, 258); // WAIT_TIMEOUT
        return CMachineCore::QvtWaitNamedMutex(mutex, milliseconds);
    }
    // The tree passes CP936 bytes, so the path is converted back to UTF-8 before lookup and
    // recording. An unknown path returns -99936 and leaves *imageType untouched.
    CErrorState QvtGetImageType(const char* imagePath, uint32_t* imageType) override
    {
        std::string path;
        EXPECT_TRUE(Text::Utf8FromCp936(imagePath, path).IsntError());
        typeQueries.push_back(path);
        const auto found = imageTypes.find(path);
        if (found == imageTypes.end())
            return CErrorState(-99936);
        *imageType = found->second;
        return {};
    }
};

// An image list that knows the kinds of some paths and notes each refresh.
class CRecordingRows final : public IImageRows {
public:
    // Paths whose type the image list knows. For any other path RowImageType returns false, so the
    // tree has to ask the core.
    std::map<std::string, uint32_t> types;
    // Each path passed to RefreshImageRows, in order, with "*" standing for a call to
    // RefreshAllImageRows.
    Strings refreshed;

    bool RowImageType(const std::string& path, uint32_t& imageType) override
    {
        const auto found = types.find(path);
        if (found == types.end())
            return false;
        imageType = found->second;
        return true;
    }
    void RefreshImageRows(const std::string& path) override { refreshed.push_back(path); }
    void RefreshAllImageRows() override { refreshed.push_back("*"); }
};

// Returns the caption of each child, in tree order. A null parent gives an empty list.
Strings Captions(const QTreeWidgetItem* parent)
{
    Strings captions;
    for (int i = 0; parent != nullptr && i < parent->childCount(); ++i)
        captions.push_back(parent->child(i)->text(0).toStdString());
    return captions;
}

// QIcon has no equality operator, so the node's icon is matched by its cache key against the
// form's image list. Returns the matching index, or -1 if none matches.
int IconOf(const TfrmMainUI& form, const QTreeWidgetItem* node)
{
    const QList<QIcon>& images = form.Controls().ilMainImageList;
    for (int i = 0; i < images.size(); ++i)
        if (images[i].cacheKey() == node->icon(0).cacheKey())
            return i;
    return -1;
}

struct DeviceTree : ::testing::Test {
    DeviceTree()
    {
        // The application and the message binding must be in place before any form is created, so
        // this is done in the constructor.
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
    }

    // The mixed machine: two disk units (one holding an image), two CD
    // units and a unit whose query fails, listed out of caption order; two
    // adapters whose scan finds another drive with a disc without a label,
    // both CD units, one drive twice, a disk and a letter past Z.
    static void ScriptMixedMachine(CTreeCore& machine)
    {
        // The units are deliberately out of letter order: the tests expect the groups sorted as K,
        // L and M, N anyway.
        machine.driver.units = {DiskUnit(1, 'L'), DiskUnit(0, 'K', "Z:\\img\\Work.QVT"), CdUnit(3, 'N'),
                                CdUnit(2, 'M', "Z:\\iso\\Setup.ISO"), DiskUnit(4, 'J')};
        // J's query fails, so J never gets a node in any group.
        machine.driver.units.back().queryFails = true;
        machine.imageTypes["Z:\\img\\Work.QVT"] = FILE_DISK_IMAGE_TYPE;
        machine.adapterCount = 2;
        // E appears on both adapters, and only the first one is kept. M and N are the driver's own
        // units and are dropped while their letters are known. C has type 0 and '[' is past Z, so
        // neither is added.
        machine.aspiDevices = {{0, 1, 5, 'F'}, {0, 2, 5, 'M'}, {0, 3, 5, 'N'}, {0, 5, 5, 'E'},
                               {1, 0, 5, 'E'}, {1, 1, 0, 'C'}, {1, 3, 5, '['}};
        // E has no record and shows as empty. N's record says no medium, and F's disc has no
        // label, so F's caption is just "(F:)".
        Volume('K', {true, "DATA", "FAT", 1});
        Volume('M', {true, "SETUP", "CDFS", 0});
        Volume('N', {false, "", "", 0});
        Volume('F', {true, "", "CDFS", 0});
    }
    static void Volume(char letter, const SVolumeRecord& record)
    {
        ASSERT_TRUE(Win32::WriteVolumeRecord(letter, record));
    }

    CTreeCore core;
};

TEST_F(DeviceTree, TheGroupsHoldTheDriversUnitsAndTheOtherCdDrivesInCaptionOrder)
{
    struct SCase {
        const char* what;
        std::function<void(CTreeCore&)> change; // of the mixed machine
        Strings disks, cds, others;
    };
    const Strings mixedDisks = {"(K:) DATA (Work.QVT)", "(L:) (无碟片)"};
    const Strings mixedCds = {"(M:) SETUP (Setup.ISO)", "(N:) (无碟片)"};
    const Strings mixedOthers = {"(E:) (无碟片)", "(F:)"};
    // Without the units' letters the scan cannot tell their drives apart.
    const Strings allOthers = {"(E:) (无碟片)", "(F:)", "(M:) SETUP", "(N:) (无碟片)"};
    // Every case starts from the mixed machine plus one change. If no unit letters are known,
    // because there are too many units or the driver's mutex times out, M and N join the other
    // drives. If the ASPI side fails, only the other-drives group is empty.
    const SCase cases[] = {
        {"the mixed machine", nullptr, mixedDisks, mixedCds, mixedOthers},
        {"no units",
         [](CTreeCore& c) {
             // The scan's entries for M and N go too; otherwise, with no own letters left, they
             // would join the other drives.
             c.driver.units.clear();
             c.aspiDevices.erase(c.aspiDevices.begin() + 1, c.aspiDevices.begin() + 3);
         },
         {}, {}, mixedOthers},
        {"27 units",
         [](CTreeCore& c) {
             // Adds 22 units at targets 5 to 26 to the 5 already scripted, making 27, one more
             // than there are letters A to Z. The expected result is no unit nodes at all.
             for (uint8_t target = 5; target < 27; ++target)
                 c.driver.units.push_back(DiskUnit(target, 'Z'));
         },
         {}, {}, allOthers},
        {"the driver's mutex not acquired", [](CTreeCore& c) { c.driverWaitsTimeOut = true; }, {}, {}, allOthers},
        {"the ASPI mutex not acquired", [](CTreeCore& c) { c.aspiWaitsTimeOut = true; }, mixedDisks, mixedCds, {}},
        {"no adapter count", [](CTreeCore& c) { c.adapterCountError = CErrorState(-99921); }, mixedDisks, mixedCds,
         {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CTreeCore machine;
        ScriptMixedMachine(machine);
        if (c.change)
            c.change(machine);
        std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(machine);
        ASSERT_NE(form, nullptr);

        // The product group always holds these two fixed nodes, whatever the machine has.
        EXPECT_EQ(Captions(form->DeviceTree().ProductNode()), (Strings{"Ormadrive", "Ormadisc"}));
        EXPECT_EQ(form->DeviceTree().OtherCdromNode()->text(0), QStringLiteral("其他光驱"));
        EXPECT_EQ(Captions(form->DeviceTree().HardDiskNode()), c.disks);
        EXPECT_EQ(Captions(form->DeviceTree().CdromNode()), c.cds);
        EXPECT_EQ(Captions(form->DeviceTree().OtherCdromNode()), c.others);
        TStatusBar* bar = form->Controls().sbStatusBar;
        // Status-bar panels 1 to 3 show how many nodes are in the disk, CD and other-drive groups.
        EXPECT_EQ(bar->PanelText(1).toInt(), static_cast<int>(c.disks.size()));
        EXPECT_EQ(bar->PanelText(2).toInt(), static_cast<int>(c.cds.size()));
        EXPECT_EQ(bar->PanelText(3).toInt(), static_cast<int>(c.others.size()));
        // HasChildren makes the iterator visit only group nodes, and each of them must be left
        // expanded.
        QTreeWidgetItemIterator node(form->Controls().dtvDeviceTreeView, QTreeWidgetItemIterator::HasChildren);
        for (; *node != nullptr; ++node)
            EXPECT_TRUE((*node)->isExpanded()) << (*node)->text(0).toStdString();
    }
}

TEST_F(DeviceTree, NodesCarryTheirDrivesAddressesAndAreFoundByLetter)
{
    ScriptMixedMachine(core);
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);

    // Tree order: the disk units, the CD units, the other drives.
    std::string letters;
    // FindNextDeviceNode starts from nullptr and returns nullptr after the last device node. It
    // walks the disk units, then the CD units, then the other drives, each sorted by letter.
    for (QTreeWidgetItem* node = form->FindNextDeviceNode(nullptr); node != nullptr;
         node = form->FindNextDeviceNode(node))
        letters += DeviceNodeInfoOf(node)->driveLetter;
    EXPECT_EQ(letters, "KLMNEF");

    const DeviceNodeInfo* unit = DeviceNodeInfoOf(form->DeviceTree().FindDeviceNodeByDrive('M'));
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->isExternal);
    EXPECT_EQ(unit->deviceType, kDeviceTypeCdrom);
    // This is the address that CdUnit(2, 'M') was scripted with.
    EXPECT_EQ(unit->unitAddress, MakeUnitAddress(0, 2, 0));
    EXPECT_EQ(unit->imagePath, "Z:\\iso\\Setup.ISO");
    EXPECT_EQ(unit->node->parent(), form->DeviceTree().CdromNode());

    const DeviceNodeInfo* other = DeviceNodeInfoOf(form->DeviceTree().FindDeviceNodeByDrive('E'));
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->isExternal);
    EXPECT_EQ(other->deviceType, kDeviceTypeCdrom);
    EXPECT_EQ(std::vector<uint8_t>(other->aspiAddress, other->aspiAddress + 4), (std::vector<uint8_t>{'E', 0, 5, 0}))
        << "the first adapter's drive of that letter";
    EXPECT_EQ(other->mediumLoaded, 1);
    EXPECT_EQ(form->DeviceTree().FindDeviceNodeByDrive('J'), nullptr) << "the unit whose query failed";
    EXPECT_EQ(form->DeviceTree().FindDeviceNodeByDrive('C'), nullptr);
}

TEST_F(DeviceTree, RefreshReadsEveryDriveAgainAndTheRowsOfTheImagesThatMoved)
{
    const std::string work = "Z:\\img\\Work.QVT";
    const std::string memory = "Z:\\img\\内存.QVT";
    const std::string plain = "Z:\\img\\Plain.QVT";
    core.driver.units = {DiskUnit(0, 'K', work), DiskUnit(1, 'L')};
    core.imageTypes = {{work, FILE_DISK_IMAGE_TYPE}, {plain, FILE_DISK_IMAGE_TYPE}};
    core.adapterCount = 1;
    core.aspiDevices = {{0, 0, 5, 'E'}};
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    // When the form starts, L has no image, so only K's path is sent to the core.
    EXPECT_EQ(core.typeQueries, Strings{work}) << "without rows the core tells the kind";
    CRecordingRows rows;
    rows.types[memory] = MEM_DISK_IMAGE_TYPE;
    // From here on the tree asks the rows for an image's kind before it asks the core.
    form->DeviceTree().UseImageRows(&rows);

    // K changes its image to a memory disk, L gets one, a disc without a
    // label comes into E.
    core.driver.units = {DiskUnit(0, 'K', memory), DiskUnit(1, 'L', plain)};
    Volume('E', {true, "", "CDFS", 0});
    core.typeQueries.clear();
    form->Action("actRefrehDevice")->trigger();
    EXPECT_EQ(Captions(form->DeviceTree().HardDiskNode()), (Strings{"(K:) (内存.QVT)", "(L:) (Plain.QVT)"}));
    EXPECT_EQ(IconOf(*form, form->DeviceTree().FindDeviceNodeByDrive('K')), kImageCdroms)
        << "the row tells a memory disk";
    EXPECT_EQ(IconOf(*form, form->DeviceTree().FindDeviceNodeByDrive('L')), kImageHardDisks);
    EXPECT_EQ(Captions(form->DeviceTree().OtherCdromNode()), Strings{"(E:)"});
    // Rows are refreshed for every path that left a unit or arrived on one: K's old and new
    // images, then L's new one.
    EXPECT_EQ(rows.refreshed, (Strings{work, memory, plain}));
    EXPECT_EQ(core.typeQueries, Strings{plain}) << "only the path without a row goes to the core";

    // A unit that no longer answers, or whose driver is held elsewhere,
    // keeps what was known of it.
    core.driver.units = {DiskUnit(0, 'K', work), DiskUnit(1, 'L')};
    // K's query fails, so K keeps its memory-disk caption. L loses its image, so only plain's rows
    // are refreshed.
    core.driver.units[0].queryFails = true;
    Volume('E', {false, "", "", 0});
    // With the ASPI mutex timing out, E keeps "(E:)" even though its record now says there is no
    // medium.
    core.aspiWaitsTimeOut = true;
    rows.refreshed.clear();
    form->Action("actRefrehDevice")->trigger();
    EXPECT_EQ(Captions(form->DeviceTree().HardDiskNode()), (Strings{"(K:) (内存.QVT)", "(L:) (无碟片)"}));
    EXPECT_EQ(Captions(form->DeviceTree().OtherCdromNode()), Strings{"(E:)"});
    EXPECT_EQ(rows.refreshed, Strings{plain});
    // With the driver's mutex timing out, the unit changes are ignored entirely.
    core.driverWaitsTimeOut = true;
    core.driver.units = {DiskUnit(0, 'K'), DiskUnit(1, 'L', plain)};
    form->Action("actRefrehDevice")->trigger();
    EXPECT_EQ(Captions(form->DeviceTree().HardDiskNode()), (Strings{"(K:) (内存.QVT)", "(L:) (无碟片)"}));
    // rows is declared after form and so is destroyed before it. Detaching it here leaves the tree
    // holding no pointer to it.
    form->DeviceTree().UseImageRows(nullptr);
}

TEST_F(DeviceTree, ARescanFindsNewUnitsAndSelectsTheProductNode)
{
    core.driver.units = {DiskUnit(0, 'K')};
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    QTreeWidget* tree = form->Controls().dtvDeviceTreeView;
    // Selecting K first shows that the rescan replaces the selection rather than keeping it.
    tree->setCurrentItem(form->DeviceTree().FindDeviceNodeByDrive('K'));

    core.driver.units.push_back(CdUnit(1, 'P'));
    form->Action("actRescanBus")->trigger();
    EXPECT_EQ(Captions(form->DeviceTree().CdromNode()), Strings{"(P:) (无碟片)"});
    EXPECT_EQ(tree->currentItem(), form->DeviceTree().ProductNode());
    EXPECT_EQ(form->Controls().sbStatusBar->PanelText(2), QStringLiteral("1"));
    EXPECT_FALSE(form->Action("actEjectTray")->isEnabled()) << "the commands follow the new selection";
}

TEST_F(DeviceTree, ARightPressSelectsOnlyAloneAndNodesAreNeverEdited)
{
    core.driver.units = {DiskUnit(0, 'K', "Z:\\img\\Work.QVT"), DiskUnit(1, 'L')};
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    // The form is shown and events are processed so the tree is laid out before visualItemRect is
    // read.
    form->show();
    QApplication::processEvents();
    QTreeWidget* tree = form->Controls().dtvDeviceTreeView;
    QTreeWidgetItem* k = form->DeviceTree().FindDeviceNodeByDrive('K');
    QTreeWidgetItem* l = form->DeviceTree().FindDeviceNodeByDrive('L');
    // visualItemRect is in viewport coordinates, which is why the presses are sent to the
    // viewport.
    const QPoint onK = tree->visualItemRect(k).center();
    tree->setCurrentItem(l);

    struct SPress {
        const char* what;
        Qt::KeyboardModifiers modifiers;
        QTreeWidgetItem* selected;
    };
    const SPress presses[] = {
        {"with Shift", Qt::ShiftModifier, l},
        {"with Ctrl", Qt::ControlModifier, l},
        {"alone", Qt::NoModifier, k},
    };
    // A right press with Shift or Ctrl held leaves L selected; only a press with no modifier moves
    // the selection to K. actUnMountImage follows whichever node ends up selected.
    for (const SPress& press : presses) {
        SCOPED_TRACE(press.what);
        QTest::mousePress(tree->viewport(), Qt::RightButton, press.modifiers, onK);
        QTest::mouseRelease(tree->viewport(), Qt::RightButton, press.modifiers, onK);
        EXPECT_EQ(tree->currentItem(), press.selected);
        EXPECT_EQ(tree->selectedItems(), QList<QTreeWidgetItem*>{press.selected});
        EXPECT_EQ(form->Action("actUnMountImage")->isEnabled(), press.selected == k) << "K holds an image";
    }

    // Neither a double click, a key nor a call opens an editor.
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, onK);
    QTest::keyClick(tree, Qt::Key_F2);
    tree->editItem(k);
    QApplication::processEvents();
    // Any editor the tree created would be a QLineEdit child of the tree; none may be visible, and
    // K's caption must stay as built.
    for (const QLineEdit* editor : tree->findChildren<QLineEdit*>())
        EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(k->text(0), QStringLiteral("(K:) (Work.QVT)"));
}

TEST_F(DeviceTree, ADiscWithoutALabelOrOfNoKnownFileSystemCanBeImaged)
{
    // E has a labelled disc, F a disc without a label, G a medium of no known file system, and H
    // no medium at all. Only H's node disables actMakeISOImage.
    core.adapterCount = 1;
    core.aspiDevices = {{0, 0, 5, 'E'}, {0, 1, 5, 'F'}, {0, 2, 5, 'G'}, {0, 3, 5, 'H'}};
    Volume('E', {true, "DATA", "CDFS", 0});
    Volume('F', {true, "", "CDFS", 0});
    Volume('G', {true, "", "", 0});
    Volume('H', {false, "", "", 0});
    std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Captions(form->DeviceTree().OtherCdromNode()),
              (Strings{"(E:) DATA", "(F:)", "(G:)", "(H:) (无碟片)"}));
    for (const auto& [letter, imaged] : std::map<char, bool>{{'E', true}, {'F', true}, {'G', true}, {'H', false}}) {
        SCOPED_TRACE(letter);
        form->Controls().dtvDeviceTreeView->setCurrentItem(form->DeviceTree().FindDeviceNodeByDrive(letter));
        EXPECT_EQ(form->Action("actMakeISOImage")->isEnabled(), imaged);
    }
}

} // namespace
} // namespace Qvt
