// The commands on drives on a scripted machine: two disk units, a CD unit
// and another CD drive, and images the core reads as the test says. Each
// command is judged by the core calls it makes, the busy text the core
// sees while it works, the error boxes it leaves, and the tree's nodes and
// the list's rows afterwards. The menus' entries, the drags and the count
// change come from the same form.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/TrayIcon.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/VersionApi.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtMainUI/DeviceActionRules.h"
#include "QvtMainUI/DeviceCommands.h"
#include "QvtMainUI/DeviceDragDrop.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/MountMenus.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/StatusBar.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using Strings = std::vector<std::string>;
using test::CdUnit;
using test::DiskUnit;
using Ui::test::CDialogDriver;

// Text the status bar must show while a mount is inside the core; the tests read it from within
// the scripted call through `duringCall`, since it is cleared again once the command returns.
constexpr char kMountingText[] = "请稍候，程序正在装载镜像......";
// Text the status bar must show while a single unit's unmount is inside the core; unmount-all
// shows no text at all, as the unmount test checks.
constexpr char kUnmountingText[] = "请稍候，程序正在卸载载镜像......";

// Paths reach the core in CP936, while the test builds and keys them in UTF-8, so every comparison
// goes through this conversion. A failed conversion fails the running test but still returns
// whatever `text` holds.
std::string Utf8(const char* cp936)
{
    std::string text;
    EXPECT_TRUE(Text::Utf8FromCp936(cp936, text).IsntError());
    return text;
}

// An image as the test's core reads it: its kind and whether it has a
// cipher; an unreadable one has kind 0.
struct SImage {
    // Kind constant such as MEM_DISK_IMAGE_TYPE or FILE_CDROM_IMAGE_TYPE; 0 makes
    // QvtLoadImageMountInfo refuse the image with eQvtError_InvalidArgument.
    uint32_t type;
    // Becomes the cipher of file disk and file CD mount info (AES_ALGORITHM or 0); a memory-disk
    // image returns before any cipher is set, so this flag has no effect on it.
    bool encrypted;
};

// The machine's core: the commands on drives answer what the test sets
// (`answers`, by export) and are noted in `calls`, each after `duringCall`
// ran inside it; the error box is noted, not shown.
class CActionCore final : public test::CMachineCore {
public:
    // Each scripted call as one line: the export name, the unit's letter (or "all"), then any
    // extra words, followed by each error box. Tests compare the whole vector, so both order and
    // count matter.
    Strings calls;
    // Keyed by export name, not by the full call. A name with no entry yields a default
    // CErrorState, which the tests treat as success (IsntError).
    std::map<std::string, CErrorState> answers;
    // Runs after the call is recorded but before its answer is returned, so a test can read the
    // status bar and the tray while the command is waiting on the core.
    std::function<void()> duringCall;
    std::map<std::string, SImage> images; // by UTF-8 Windows path
    std::string wizardImage;              // the CD wizard's new image (UTF-8)
    // True between a successful wait on `aspiMutex` and its release. The CD load and eject calls
    // append " held" while it is set, which proves they ran under the lock; every eject/load case
    // also checks that it is false afterwards.
    bool aspiHeld = false;

    // Records "QvtMountImage <letter> <UTF-8 path>". Only on success does it store the path in the
    // scripted driver's unit, so a later tree refresh shows the unit holding the image; a failed
    // mount leaves the unit as it was.
    CErrorState QvtMountImage(IQvtDriverAPI*, HANDLE, QvtUnitAddress* unit, const char* imagePath,
                              CDynHalvornHelper* helper, CQvtUser*) override
    {
        EXPECT_NE(helper, nullptr) << "the console's public-key helper";
        const std::string path = Utf8(imagePath);
        const CErrorState answer = Scripted("QvtMountImage", "QvtMountImage " + Letter(*unit) + " " + path);
        if (answer.IsntError())
            driver.Find(*unit)->imagePath = path;
        return answer;
    }
    // On success, clears the image of the addressed unit, or of every unit when the address is
    // kQvtAllUnits. On failure nothing is cleared, which is why the image row still reads mounted
    // after a refused unmount.
    CErrorState QvtUnmountDevices(IQvtDriverAPI*, HANDLE, QvtUnitAddress* unit) override
    {
        const CErrorState answer = Scripted("QvtUnmountDevices", "QvtUnmountDevices " + Letter(*unit));
        for (test::SUnit& each : driver.units)
            if (answer.IsntError() && (*unit == kQvtAllUnits || test::CScriptedDriver::Address(each) == *unit))
                each.imagePath.clear();
        return answer;
    }
    CErrorState QvtEjectDevices(IQvtDriverAPI*, HANDLE, QvtUnitAddress* unit) override
    {
        return Scripted("QvtEjectDevices", "QvtEjectDevices " + Letter(*unit));
    }
    // Records the letter, plus " force" when asked. The fallback to QvtCdLoadEject in the eject
    // cases is taken when this call's answer is a failure.
    CErrorState QvtEjectDrive(char letter, bool force) override
    {
        return Scripted("QvtEjectDrive", std::string("QvtEjectDrive ") + letter + (force ? " force" : ""));
    }
    // The low byte of the address is printed as a character; for the fixture's other drive it
    // reads 'E'. Eject or load is chosen from `eject`, and " held" shows whether the ASPI mutex
    // was held during the call.
    CErrorState QvtCdLoadEject(IWnAspi32*, QvtUnitAddress device, uint8_t eject) override
    {
        return Scripted("QvtCdLoadEject", std::string("QvtCdLoadEject ") + static_cast<char>(device & 0xFF) +
                                              (eject != 0 ? " eject" : " load") + (aspiHeld ? " held" : ""));
    }
    CErrorState QvtLoadDrive(IWnAspi32*, QvtUnitAddress* device) override
    {
        return Scripted("QvtLoadDrive", std::string("QvtLoadDrive ") + static_cast<char>(*device & 0xFF) +
                                            (aspiHeld ? " held" : ""));
    }
    // Checks that the caller passes a 260-byte buffer, records the source's low byte as a letter,
    // and then copies `wizardImage` in CP936 with a terminator even when the answer is a failure.
    // The disc test therefore shows that only a successful answer puts the image into the list.
    CErrorState QvtRunNewCdromImageWizard(char* pathBuffer, uint32_t bufferSize, QvtUnitAddress source,
                                          CDynHalvornHelper*) override
    {
        EXPECT_EQ(bufferSize, 260u);
        const CErrorState answer = Scripted("QvtRunNewCdromImageWizard",
                                            std::string("QvtRunNewCdromImageWizard ") + static_cast<char>(source));
        const std::string stored = test::Cp936(wizardImage);
        std::copy(stored.begin(), stored.end(), pathBuffer);
        pathBuffer[stored.size()] = 0;
        return answer;
    }
    // Records the code and the system error instead of showing a box; for example, a wrong count
    // answer of CErrorState(0, 31) is recorded as "QvtShowErrorBox 0 31".
    void QvtShowErrorBox(int32_t errorCode, uint32_t systemError) override
    {
        calls.push_back("QvtShowErrorBox " + std::to_string(errorCode) + " " + std::to_string(systemError));
    }
    // Looks the path up in `images`. An unknown path or kind 0 is refused. A memory disk gets
    // CQvtMemDiskMountInfo, a CD kind gets file CD info, and any other kind gets file disk info;
    // the last two carry the cipher. Whatever is returned is handed back through QvtFreeMountInfo.
    CErrorState QvtLoadImageMountInfo(const char* imagePath, CQvtDeviceMountInfo** mountInfo) override
    {
        const auto found = images.find(Utf8(imagePath));
        if (found == images.end() || found->second.type == 0)
            return CErrorState(eQvtError_InvalidArgument);
        CQvtFileDeviceMountInfo* device = nullptr;
        switch (found->second.type) {
        case MEM_DISK_IMAGE_TYPE:
            *mountInfo = new CQvtMemDiskMountInfo;
            return {};
        case FILE_CDROM_IMAGE_TYPE:
            device = new CQvtFileCdromMountInfo;
            break;
        default:
            device = new CQvtFileDiskMountInfo;
            break;
        }
        device->SetCipherAlgorithm(found->second.encrypted ? AES_ALGORITHM : 0);
        *mountInfo = device;
        return {};
    }
    void QvtFreeMountInfo(CQvtDeviceMountInfo* mountInfo) override { delete mountInfo; }
    // Defers to the base machine core and marks the lock as held only for `aspiMutex`, and only
    // when the wait succeeded.
    CErrorState QvtWaitNamedMutex(HANDLE mutex, uint32_t milliseconds) override
    {
        const CErrorState waited = CMachineCore::QvtWaitNamedMutex(mutex, milliseconds);
        if (mutex == aspiMutex && waited.IsntError())
            aspiHeld = true;
        return waited;
    }
    // Clears the mark before the base releases the mutex, so `aspiHeld` is false once any release
    // of the ASPI mutex has been asked for.
    CErrorState QvtReleaseNamedMutex(HANDLE mutex) override
    {
        if (mutex == aspiMutex)
            aspiHeld = false;
        return CMachineCore::QvtReleaseNamedMutex(mutex);
    }

private:
    // The order is fixed: record, run the hook, answer. A hook that inspects `calls` therefore
    // already sees the current call.
    CErrorState Scripted(const std::string& name, const std::string& call)
    {
        calls.push_back(call);
        if (duringCall)
            duringCall();
        return answers[name];
    }
    // Returns "all" for kQvtAllUnits, the unit's drive letter when the scripted driver knows the
    // address, and "?" otherwise.
    std::string Letter(QvtUnitAddress unit)
    {
        if (unit == kQvtAllUnits)
            return "all";
        const test::SUnit* found = driver.Find(unit);
        return found != nullptr ? std::string(1, found->letter) : "?";
    }
};

struct DeviceActions : ::testing::Test {
    // The application and the Qt message binding are set up in the constructor, before SetUp,
    // because the form created in Start needs both.
    DeviceActions()
    {
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
    }
    void SetUp() override
    {
        // The factory instance is created per test and destroyed in TearDown after the form, which
        // may use it until it is gone.
        ASSERT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError());
        // K and L take disks, M CDs; E is another drive with a disc.
        core.driver.units = {DiskUnit(0, 'K'), DiskUnit(1, 'L'), CdUnit(2, 'M')};
        core.adapterCount = 1;
        // One adapter with one ASPI device whose drive letter is E; eject, load and the CD image
        // wizard for E go through this device.
        core.aspiDevices = {{0, 0, 5, 'E'}};
        // A volume record for E, so the form sees it as a drive holding a disc.
        ASSERT_TRUE(Win32::WriteVolumeRecord('E', {true, "DISC", "CDFS", 0}));
    }
    void TearDown() override
    {
        // The form is destroyed first, while the factory and the version override it may read are
        // still in place; the Windows version is then reset for the next test.
        form.reset();
        Win32::SetWindowsVersionForTesting(nullptr);
        CCommonImpFactoryWin32::DestroyInstance();
    }

    // A file in the state root that the core reads as `image`; its Windows
    // path.
    std::string Image(const std::string& name, SImage image)
    {
        // The file's content is never read for its kind; only the entry added to `core.images`
        // under its Windows path decides how the core reports the image.
        const std::string host = test::StateRootPath() + "/" + name;
        std::ofstream(host) << "an image\n";
        std::string stored;
        // The Windows path comes back in CP936 and is converted to UTF-8, which is both the
        // `images` key and the form the list is given.
        EXPECT_TRUE(Text::WindowsPathFromHost(host, stored).IsntError());
        const std::string path = Utf8(stored.c_str());
        core.images[path] = image;
        return path;
    }
    // The form on the machine, its list holding `paths` in that order.
    void Start(const Strings& paths = {})
    {
        // Images are added in the order given, which is the order the mount submenus list them.
        // The events are processed so the shown form lays out and fills its tree before the test
        // acts, and the calls made while starting are dropped so each test sees only those of its
        // own commands.
        form = TfrmMainUI::Create(core);
        ASSERT_NE(form, nullptr);
        for (const std::string& path : paths)
            ASSERT_EQ(form->ImageList()->AddImageToDatabase(path, false), CErrorState());
        form->resize(760, 500);
        form->show();
        QApplication::processEvents();
        core.calls.clear();
    }

    QTreeWidgetItem* Node(char letter) { return form->DeviceTree().FindDeviceNodeByDrive(letter); }
    void Select(char letter) { form->Controls().dtvDeviceTreeView->setCurrentItem(Node(letter)); }
    void SelectRow(const std::string& path)
    {
        // Replaces any selection with the whole row of `path`; list drags and the image popup menu
        // act on the selected row.
        const int row = form->ImageList()->FindImageNodeByImageName(path);
        QTreeView* list = form->Controls().ilvImageListView;
        list->selectionModel()->select(list->model()->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QString StatusText() const { return form->Controls().sbStatusBar->PanelText(0); }
    std::string RowState(const std::string& path)
    {
        return form->ImageList()->Model().Row(form->ImageList()->FindImageNodeByImageName(path)).mountState;
    }
    // The entries of a menu, as captions ("-" a separator).
    static Strings Captions(const QMenu* menu)
    {
        Strings captions;
        for (const QAction* entry : menu->actions())
            captions.push_back(entry->isSeparator() ? "-" : entry->text().toStdString());
        return captions;
    }
    // The menu opened (so its entries are filled) and closed again.
    static void Open(QMenu* menu)
    {
        // The entries are filled during the popup, so the events must run before the menu's
        // actions are read.
        menu->popup(QPoint(0, 0));
        QApplication::processEvents();
        menu->hide();
    }
    // The entry of `menu` with `caption`; null for none.
    static QAction* Entry(const QMenu* menu, const std::string& caption)
    {
        for (QAction* entry : menu->actions())
            if (entry->text().toStdString() == caption)
                return entry;
        return nullptr;
    }
    // The mount submenu of the tree's popup menu for the unit `letter`.
    QMenu* UnitMountMenu(char letter)
    {
        Select(letter);
        Open(form->Controls().popupMenus.dpmDevicePopupMenu);
        return form->Controls().popupMenus.mountDriveItem->menu();
    }

    // A point on the picture of the node of `letter`, and one in the empty
    // rest of its row.
    QPoint OnNode(char letter)
    {
        // The offset of 10,8 from the row's top-left corner lands on the node's picture, the only
        // spot where the tree takes a drop.
        return form->Controls().dtvDeviceTreeView->visualItemRect(Node(letter)).topLeft() + QPoint(10, 8);
    }
    QPoint BesideNode(char letter)
    {
        const QRect row = form->Controls().dtvDeviceTreeView->visualItemRect(Node(letter));
        // Two pixels inside the row's right edge, at its vertical centre: the same row as OnNode,
        // but away from the picture.
        return QPoint(row.right() - 2, row.center().y());
    }
    // A drag of `data` that enters `view` at `at` and stays there: whether
    // the view takes it there; the drag then leaves, or drops.
    static bool DragOver(QWidget* view, const QPoint& at, const QMimeData& data, bool drop = false)
    {
        // Qt sends the moves and the drop to the widget that took the enter.
        QWidget* viewport = static_cast<QAbstractItemView*>(view)->viewport();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        // A refused enter ends the drag, since no move or drop would follow it.
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        if (drop) {
            QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &dropped);
            // A drop counts as taken only when both the last move and the drop were accepted.
            return move.isAccepted() && dropped.isAccepted();
        }
        // Sending the leave lets the view drop its drag state before the next DragOver in the same
        // loop.
        QDragLeaveEvent leave;
        QApplication::sendEvent(viewport, &leave);
        return move.isAccepted();
    }
    static bool Drop(QWidget* view, const QPoint& at, const QMimeData& data) { return DragOver(view, at, data, true); }

    CActionCore core;
    // Declared after `core`; TearDown resets it explicitly before the factory is destroyed.
    std::unique_ptr<TfrmMainUI> form;
};

TEST_F(DeviceActions, EachUnitOffersTakesAndLetsDragTheImagesOfItsKind)
{
    struct SRow {
        const char* name;
        SImage image;
        bool disk; // a disk unit lists and takes it
        bool cd;   // a CD unit does
    };
    // Each image kind and cipher combination: disk kinds fit K and L, CD kinds fit M, and the
    // unreadable one fits nothing.
    const SRow rows[] = {
        {"Memory.QVT", {MEM_DISK_IMAGE_TYPE, false}, true, false},
        {"Locked.QVT", {FILE_DISK_IMAGE_TYPE, true}, true, false},
        {"Plain.QVT", {FILE_DISK_IMAGE_TYPE, false}, true, false},
        {"Disc.ISO", {FILE_CDROM_IMAGE_TYPE, false}, false, true},
        {"Secret.QVT", {FILE_CDROM_IMAGE_TYPE, true}, false, true},
        {"Lost.QVT", {0, false}, false, false}, // shows the picture of an unreadable image
    };
    Strings paths;
    for (const SRow& row : rows)
        paths.push_back(Image(row.name, row.image.type != 0 ? row.image : SImage{FILE_DISK_IMAGE_TYPE, false}));
    Start(paths);
    // The list takes readable images only: the last one breaks afterwards.
    core.images[paths.back()].type = 0;
    // Refreshes every row, so the list reads the broken image again and gives it the unreadable
    // state.
    form->ImageList()->RefreshImageNodes(CImageListPane::kAllRows);

    // The mount submenus: the browse entry, then the rows that fit, in
    // list order; another drive has none.
    Strings disk = {"浏览镜像(&B)...", "-"}, cd = {"浏览镜像(&B)...", "-"};
    // Expected captions in table order, which is also list order; Lost is in neither submenu.
    for (const SRow& row : rows) {
        if (row.disk)
            disk.push_back(row.name);
        if (row.cd)
            cd.push_back(row.name);
    }
    EXPECT_EQ(Captions(UnitMountMenu('K')), disk);
    EXPECT_EQ(Captions(UnitMountMenu('M')), cd);
    // M was selected last, so the main menu's mount entry is enabled; selecting the other drive E
    // disables it along with the popup's entry.
    EXPECT_TRUE(form->Controls().menuEntries.mountDriveItem2->isEnabled());
    UnitMountMenu('E');
    EXPECT_FALSE(form->Controls().popupMenus.mountDriveItem->isEnabled());
    EXPECT_FALSE(form->Controls().menuEntries.mountDriveItem2->isEnabled());

    // Each row dragged over each drive: over the node's picture only, and
    // from this console's image list only.
    QWidget* list = form->Controls().ilvImageListView;
    QWidget* tree = form->Controls().dtvDeviceTreeView;
    // Drag data as this console's image list produces it; the same object is reused for every row
    // and every target.
    const std::unique_ptr<QMimeData> fromList(MakeConsoleDragData(list));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        SelectRow(paths[i]);
        // Only an image that fits some unit may start a drag, so Lost refuses.
        EXPECT_EQ(form->DeviceDrags().ilvImageListViewStartDrag(), rows[i].disk || rows[i].cd);
        EXPECT_EQ(DragOver(tree, OnNode('K'), *fromList), rows[i].disk);
        EXPECT_EQ(DragOver(tree, OnNode('M'), *fromList), rows[i].cd);
        EXPECT_FALSE(DragOver(tree, OnNode('E'), *fromList));
        // Even a fitting disk image is refused beside K's picture.
        EXPECT_FALSE(DragOver(tree, BesideNode('K'), *fromList));
        // The image menu lists the units the image fits.
        Open(form->Controls().popupMenus.ipmImagePopupMenu);
        QMenu* units = form->Controls().popupMenus.mountImageItem->menu();
        // Units listed by their captions as shown while empty; an image fitting no unit gets an
        // empty submenu and a disabled entry.
        const Strings fitting = rows[i].disk ? Strings{"(K:) (无碟片)", "(L:) (无碟片)"}
                                : rows[i].cd ? Strings{"(M:) (无碟片)"}
                                             : Strings{};
        EXPECT_EQ(Captions(units), fitting);
        EXPECT_EQ(form->Controls().popupMenus.mountImageItem->isEnabled(), rows[i].disk || rows[i].cd);
    }
    SelectRow(paths[1]);
    const std::unique_ptr<QMimeData> fromTree(MakeConsoleDragData(tree));
    // Three foreign sources over K: the tree's own drag data, plain text naming a path, and this
    // console's drag type carrying different content. All must be refused.
    QMimeData text;
    text.setText(QStringLiteral("Z:\\x\\Locked.QVT"));
    QMimeData otherConsole;
    otherConsole.setData(QString::fromLatin1(kConsoleDragType), "1:1");
    for (const QMimeData* other : {fromTree.get(), &text, &otherConsole})
        EXPECT_FALSE(DragOver(tree, OnNode('K'), *other));
    // Neither the drags nor the menus reached the core.
    EXPECT_TRUE(core.calls.empty());

    // A unit is dragged only while it holds an image.
    core.driver.units[0].imagePath = paths[2];
    form->DeviceTree().RefreshDevices(nullptr);
    const std::map<char, bool> draggable = {{'K', true}, {'L', false}, {'M', false}, {'E', false}};
    for (const auto& [letter, allowed] : draggable) {
        Select(letter);
        EXPECT_EQ(form->DeviceDrags().dtvDeviceTreeViewStartDrag(), allowed) << letter;
    }
    // The list takes a unit dragged from the tree but not its own rows.
    EXPECT_TRUE(DragOver(list, QPoint(5, 5), *fromTree));
    EXPECT_FALSE(DragOver(list, QPoint(5, 5), *fromList));
}

TEST_F(DeviceActions, DropsMountOnTheUnitAndUnmountOnTheList)
{
    const std::string plain = Image("Plain.QVT", {FILE_DISK_IMAGE_TYPE, false});
    const std::string disc = Image("Disc.ISO", {FILE_CDROM_IMAGE_TYPE, false});
    Start({plain, disc});
    QWidget* list = form->Controls().ilvImageListView;
    QWidget* tree = form->Controls().dtvDeviceTreeView;
    const std::unique_ptr<QMimeData> fromList(MakeConsoleDragData(list));

    SelectRow(disc);
    // A refused drop makes no core call, so the expectation below holds exactly one mount call.
    EXPECT_FALSE(Drop(tree, OnNode('K'), *fromList)) << "a CD image on a disk unit";
    SelectRow(plain);
    EXPECT_TRUE(Drop(tree, OnNode('K'), *fromList));
    EXPECT_EQ(core.calls, Strings{"QvtMountImage K " + plain});
    EXPECT_EQ(Node('K')->text(0), QStringLiteral("(K:) (Plain.QVT)"));
    // The list row follows the mount, showing K's root.
    EXPECT_EQ(RowState(plain), "K:\\ ");

    core.calls.clear();
    Select('K');
    const std::unique_ptr<QMimeData> fromTree(MakeConsoleDragData(tree));
    // Dropping the unit's drag on the list unmounts that unit, and both the node and the row go
    // back to empty.
    EXPECT_TRUE(Drop(list, QPoint(5, 5), *fromTree));
    EXPECT_EQ(core.calls, Strings{"QvtUnmountDevices K"});
    EXPECT_EQ(Node('K')->text(0), QStringLiteral("(K:) (无碟片)"));
    EXPECT_EQ(RowState(plain), "");
}

TEST_F(DeviceActions, MountShowsItsBusyTextWhileTheCoreWorksAndEveryFailureButACancel)
{
    const std::string locked = Image("Locked.QVT", {FILE_DISK_IMAGE_TYPE, true});
    Start({locked});
    struct SCase {
        CErrorState answer;
        bool shown;
    };
    // An error box is shown for every failure except a cancel without a system error; a cancel
    // carrying system error 5 is still shown.
    const SCase cases[] = {
        {{}, false},
        {CErrorState(eQvtError_Cancelled), false},
        {CErrorState(eQvtError_WrongPassphrase), true},
        {CErrorState(0, 5), true},
        {CErrorState(eQvtError_Cancelled, 5), true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.answer.ErrorCode() << " " << c.answer.SystemError());
        // Each case starts with K empty in the driver and in the tree, and with no calls recorded.
        core.driver.units[0].imagePath.clear();
        form->DeviceTree().RefreshDevices(nullptr);
        core.calls.clear();
        core.answers["QvtMountImage"] = c.answer;
        QString busy;
        bool trayGuarded = false;
        // Captures the status bar and both tray triggers from inside the mount call.
        core.duringCall = [&] {
            busy = StatusText();
            trayGuarded = form->TrayIcon().MenuTrigger() == Ui::ETrayClick::None &&
                          form->TrayIcon().RestoreTrigger() == Ui::ETrayClick::None;
        };
        Entry(UnitMountMenu('K'), "Locked.QVT")->trigger();

        EXPECT_EQ(busy, QString::fromUtf8(kMountingText));
        EXPECT_TRUE(trayGuarded) << "the entry runs with the tray switched off";
        // Checked after both successful and failing answers.
        EXPECT_EQ(StatusText(), QString()) << "the busy text is cleared";
        Strings expected = {"QvtMountImage K " + locked};
        if (c.shown)
            expected.push_back("QvtShowErrorBox " + std::to_string(c.answer.ErrorCode()) + " " +
                               std::to_string(c.answer.SystemError()));
        EXPECT_EQ(core.calls, expected);
        const bool mounted = c.answer.IsntError();
        EXPECT_EQ(Node('K')->text(0), mounted ? QStringLiteral("(K:) (Locked.QVT)") : QStringLiteral("(K:) (无碟片)"));
        EXPECT_EQ(RowState(locked), mounted ? "K:\\ " : "");
    }

    // The image the unit holds already: no call, no busy text.
    core.driver.units[0].imagePath = locked;
    form->DeviceTree().RefreshDevices(nullptr);
    core.calls.clear();
    core.duringCall = [&] { ADD_FAILURE() << "a call"; };
    Entry(UnitMountMenu('K'), "Locked.QVT")->trigger();
    EXPECT_TRUE(core.calls.empty());

    // A CD unit's node changes when the system reports its medium, not at
    // the mount.
    const std::string disc = Image("Disc.ISO", {FILE_CDROM_IMAGE_TYPE, false});
    ASSERT_EQ(form->ImageList()->AddImageToDatabase(disc, false), CErrorState());
    core.duringCall = nullptr;
    core.answers["QvtMountImage"] = {};
    Entry(UnitMountMenu('M'), "Disc.ISO")->trigger();
    EXPECT_EQ(core.calls, Strings{"QvtMountImage M " + disc});
    EXPECT_EQ(Node('M')->text(0), QStringLiteral("(M:) (无碟片)"));
}

TEST_F(DeviceActions, UnmountShowsItsBusyTextAndUnmountAllAsksFirst)
{
    const std::string plain = Image("Plain.QVT", {FILE_DISK_IMAGE_TYPE, false});
    const std::string disc = Image("Disc.ISO", {FILE_CDROM_IMAGE_TYPE, false});
    core.driver.units[0].imagePath = plain;
    core.driver.units[2].imagePath = disc;
    Start({plain, disc});

    // One unit: the busy text while the core works, the error box after.
    QString busy;
    core.duringCall = [&] { busy = StatusText(); };
    // A failed unmount leaves the unit's image in the driver, so the row below still reads
    // mounted.
    core.answers["QvtUnmountDevices"] = CErrorState(eQvtError_EjectFailed);
    Select('K');
    form->Action("actUnMountImage")->trigger();
    EXPECT_EQ(busy, QString::fromUtf8(kUnmountingText));
    EXPECT_EQ(StatusText(), QString());
    // The box carries eEjectFailed's code with system error 0.
    EXPECT_EQ(core.calls, (Strings{"QvtUnmountDevices K", "QvtShowErrorBox -99968 0"}));
    EXPECT_EQ(RowState(plain), "K:\\ ");

    // Every unit, only after Yes; no busy text.
    core.answers.clear();
    CDialogDriver dialogs;
    // Two confirmation boxes are queued in this order: the first trigger gets No, the second gets
    // Yes.
    for (const char* answer : {"btnNo", "btnYes"}) {
        dialogs.Expect("MessageBox", [answer](QWidget& box) {
            EXPECT_TRUE(Ui::test::ShowsText(box, QStringLiteral("请确认要卸载所有保险箱中的镜像?")));
            EXPECT_EQ(box.windowTitle(), QStringLiteral("操作确认"));
            CDialogDriver::Click(box, answer);
        });
    }
    core.calls.clear();
    form->Action("actUnMountAllImages")->trigger();
    EXPECT_TRUE(core.calls.empty()) << "answered No";
    form->Action("actUnMountAllImages")->trigger();
    EXPECT_EQ(core.calls, Strings{"QvtUnmountDevices all"});
    // `busy` held the unmount text from the single-unit case; the hook ran again during
    // unmount-all and read an empty status bar.
    EXPECT_EQ(busy, QString()) << "no busy text";
    EXPECT_EQ(Node('K')->text(0), QStringLiteral("(K:) (无碟片)"));
    EXPECT_EQ(Node('M')->text(0), QStringLiteral("(M:) (无碟片)"));
    EXPECT_EQ(RowState(plain), "");
    EXPECT_EQ(RowState(disc), "");
}

TEST_F(DeviceActions, EjectAndLoadReachTheUnitOrTheOtherDriveAndReportNothing)
{
    Start();
    struct SCase {
        const char* what;
        char letter;
        const char* action;
        std::map<std::string, CErrorState> answers;
        Strings calls;
        Strings driverLog;
    };
    const CErrorState failed(eQvtError_EjectFailed);
    // Units eject through QvtEjectDevices. The other drive ejects through QvtEjectDrive and, when
    // that fails, falls back to a locked QvtCdLoadEject. A unit load goes to the driver's log; the
    // other drive loads under the lock. No failure, including the driver's failing loadAnswer,
    // leads to a box.
    const SCase cases[] = {
        {"a unit's eject", 'K', "actEjectTray", {}, {"QvtEjectDevices K"}, {}},
        {"another drive's eject", 'E', "actEjectTray", {}, {"QvtEjectDrive E"}, {}},
        {"another drive's eject when its volume holds on",
         'E',
         "actEjectTray",
         {{"QvtEjectDrive", failed}},
         {"QvtEjectDrive E", "QvtCdLoadEject E eject held"},
         {}},
        {"both failing", 'E', "actEjectTray", {{"QvtEjectDrive", failed}, {"QvtCdLoadEject", failed}},
         {"QvtEjectDrive E", "QvtCdLoadEject E eject held"}, {}},
        {"a unit's load", 'M', "actLoadTray", {}, {}, {"LoadMedium 0x20000"}},
        {"another drive's load", 'E', "actLoadTray", {{"QvtLoadDrive", failed}}, {"QvtLoadDrive E held"}, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        core.calls.clear();
        core.driver.log.clear();
        core.answers = c.answers;
        core.driver.loadAnswer = failed;
        Select(c.letter);
        // Force-enabled so the trigger runs whatever the enablement rules decide for the selected
        // node.
        form->Action(c.action)->setEnabled(true);
        form->Action(c.action)->trigger();
        EXPECT_EQ(core.calls, c.calls);
        EXPECT_EQ(core.driver.log, c.driverLog);
        EXPECT_FALSE(core.aspiHeld);
    }
    // EjectTray and LoadTray report whether a drive with that letter was found; Q matches no unit
    // and no ASPI device.
    EXPECT_TRUE(form->DeviceCommands().EjectTray('E'));
    EXPECT_FALSE(form->DeviceCommands().EjectTray('Q')) << "no drive of that letter";
    EXPECT_FALSE(form->DeviceCommands().LoadTray('Q'));
}

TEST_F(DeviceActions, AnImageOfADiscJoinsTheList)
{
    Start();
    core.wizardImage = Image("Copy.QVT", {FILE_CDROM_IMAGE_TYPE, true});
    struct SCase {
        CErrorState answer;
        Strings calls;
        bool listed;
    };
    // Cancel: no box and nothing listed. NotImplemented: box with code -99963. Success: the
    // wizard's image joins the list.
    const SCase cases[] = {
        {CErrorState(eQvtError_Cancelled), {"QvtRunNewCdromImageWizard E"}, false},
        {CErrorState(eQvtError_NotImplemented), {"QvtRunNewCdromImageWizard E", "QvtShowErrorBox -99963 0"}, false},
        {{}, {"QvtRunNewCdromImageWizard E"}, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.answer.ErrorCode());
        core.calls.clear();
        core.answers["QvtRunNewCdromImageWizard"] = c.answer;
        Select('E');
        form->Action("actMakeISOImage")->trigger();
        EXPECT_EQ(core.calls, c.calls);
        // The lookup returns a negative index for an image not in the list.
        EXPECT_EQ(form->ImageList()->FindImageNodeByImageName(core.wizardImage) >= 0, c.listed);
    }
    // A unit without a disc has nothing to read.
    core.calls.clear();
    // M is a CD unit with no image; even force-enabled, the command makes no wizard call.
    Select('M');
    form->Action("actMakeISOImage")->setEnabled(true);
    form->Action("actMakeISOImage")->trigger();
    EXPECT_TRUE(core.calls.empty());
}

TEST_F(DeviceActions, ACountChangeArmsTheTimerOrAsksForARestartAndTheTimerDeletesTheSurplusOnce)
{
    Start();
    QTimer* timer = form->Controls().ChangeDeviceCountTimer;
    // The deferred deletion waits 10 seconds after a count change.
    EXPECT_EQ(timer->interval(), 10000);
    struct SCase {
        const char* version;
        CErrorState answer;
        bool armed;
        const char* message; // the information box, or none
        Strings calls;
    };
    const char* nt4 = "NT 4.0.1381 Service Pack 6";
    // NT 5.x and 9x arm the timer. NT 4 shows an information box instead. A failed count change
    // shows its error and arms nothing, except a plain cancel, which is silent.
    const SCase cases[] = {
        {"NT 5.0.2195 Service Pack 4", {}, true, nullptr, {}},
        {"NT 5.1.2600 Service Pack 3", {}, true, nullptr, {}},
        {"9x 4.10.1998 ", {}, true, nullptr, {}},
        {nt4, {}, false, "当前的修改操作将会在下一次启动后生效", {}},
        {"NT 5.1.2600 ", CErrorState(eQvtError_NotImplemented), false, nullptr, {"QvtShowErrorBox -99963 0"}},
        {nt4, CErrorState(0, 31), false, nullptr, {"QvtShowErrorBox 0 31"}},
        {"NT 5.1.2600 ", CErrorState(eQvtError_Cancelled), false, nullptr, {}},
        {nt4, CErrorState(eQvtError_Cancelled, 5), false, nullptr, {"QvtShowErrorBox -99987 5"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.answer.ErrorCode() << " " << c.answer.SystemError());
        Win32::OSVERSIONINFOA version{};
        // The parsed version replaces the real one for the form's version checks until it is reset
        // to null.
        ASSERT_TRUE(Win32::ParseWindowsVersion(c.version, version));
        Win32::SetWindowsVersionForTesting(&version);
        // Stopped, so `armed` reflects only this case's change.
        timer->stop();
        core.calls.clear();
        core.driver.log.clear();
        core.driver.countAnswer = c.answer;
        CDialogDriver dialogs;
        if (c.message != nullptr) {
            dialogs.Expect("MessageBox", [&](QWidget& box) {
                EXPECT_TRUE(Ui::test::ShowsText(box, QString::fromUtf8(c.message)));
                EXPECT_EQ(box.windowTitle(), QStringLiteral("操作提示"));
                CDialogDriver::Click(box, "btnOK");
            });
        }
        form->DeviceCommands().ChangeDeviceCount(3, 1);
        // The new counts reach the driver before any version-dependent step, and in every case.
        EXPECT_EQ(core.driver.log, Strings{"SetDeviceCount 3 1"});
        EXPECT_EQ(timer->isActive(), c.armed);
        EXPECT_EQ(core.calls, c.calls);
    }

    // A second change restarts the wait; the timer fires once and deletes
    // the surplus units.
    Win32::SetWindowsVersionForTesting(nullptr);
    core.calls.clear();
    core.driver.countAnswer = {};
    timer->setTimerType(Qt::PreciseTimer); // a coarse one may report more than its interval
    form->DeviceCommands().ChangeDeviceCount(1, 1);
    // After 60 ms the timer has run down by more than 40 ms, i.e. it is counting.
    QTest::qWait(60);
    const int left = timer->remainingTime();
    EXPECT_LT(left, 10000 - 40);
    form->DeviceCommands().ChangeDeviceCount(2, 1);
    // The second change restarts the full wait, so more time remains than after the first.
    EXPECT_GT(timer->remainingTime(), left);
    core.driver.log.clear();
    // A short interval lets the test see the firing; the extra 100 ms wait after the first log
    // entry shows the timer does not fire again.
    timer->setInterval(20);
    timer->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !core.driver.log.empty(); }));
    QTest::qWait(100);
    EXPECT_EQ(core.driver.log, Strings{"DeleteSurplusUnits"});
    EXPECT_TRUE(core.calls.empty());

    // A refused deletion shows its error.
    core.driver.surplusAnswer = CErrorState(eQvtError_NotImplemented);
    // Calling the timer handler directly with a refused deletion records the error box.
    form->DeviceCommands().ChangeDeviceCountTimerTimer();
    EXPECT_EQ(core.calls, Strings{"QvtShowErrorBox -99963 0"});
}

TEST_F(DeviceActions, TheCountDialogStartsWithTheTreesUnitsAndItsOkSendsTheNewCounts)
{
    Start();
    CDialogDriver dialogs;
    // The spin boxes start from the fixture's units: two disk units (K, L) and one CD unit (M).
    // Setting the CD count to 4 and pressing OK sends 2 and 4.
    dialogs.Expect("frmChangeDeviceCount", [&](QWidget& dialog) {
        EXPECT_EQ(static_cast<QSpinBox*>(CDialogDriver::Find(dialog, "seHardDiskCount"))->value(), 2);
        EXPECT_EQ(static_cast<QSpinBox*>(CDialogDriver::Find(dialog, "seCdromCount"))->value(), 1);
        EXPECT_EQ(form->TrayIcon().MenuTrigger(), Ui::ETrayClick::None) << "the tray is off meanwhile";
        static_cast<QSpinBox*>(CDialogDriver::Find(dialog, "seCdromCount"))->setValue(4);
        CDialogDriver::Click(dialog, "btnOKButton");
    });
    // A cancelled dialog sends nothing, so the log keeps the single entry.
    dialogs.Expect("frmChangeDeviceCount", [](QWidget& dialog) { CDialogDriver::Click(dialog, "btnCancelButton"); });
    form->Action("actChangeDeviceCount")->trigger();
    EXPECT_EQ(core.driver.log, Strings{"SetDeviceCount 2 4"});
    form->Action("actChangeDeviceCount")->trigger();
    EXPECT_EQ(core.driver.log, Strings{"SetDeviceCount 2 4"});
    // The tray's menu trigger is restored after the dialog closes.
    EXPECT_NE(form->TrayIcon().MenuTrigger(), Ui::ETrayClick::None);
}

TEST_F(DeviceActions, AnEntryWhoseDriveIsGoneDoesNothing)
{
    const std::string plain = Image("Plain.QVT", {FILE_DISK_IMAGE_TYPE, false});
    Start({plain});
    QAction* entry = Entry(UnitMountMenu('L'), "Plain.QVT");
    ASSERT_NE(entry, nullptr);
    // The entry carries L and the image path in its mount data, taken when the menu was filled.
    EXPECT_EQ(MountDataOf(entry).driveLetter, 'L');
    EXPECT_EQ(MountDataOf(entry).imagePath, plain);
    // L is removed from the driver and the tree is rebuilt, so the entry's drive no longer exists
    // when it is triggered.
    core.driver.units.erase(core.driver.units.begin() + 1);
    form->DeviceTree().RebuildDeviceTree();
    entry->trigger();
    EXPECT_TRUE(core.calls.empty());
}

TEST_F(DeviceActions, MenuScreenshots)
{
    // More images than a submenu shows at once.
    Strings paths;
    // Fourteen disk images, with a cipher on the even-numbered ones, so the submenu needs scroll
    // arrows.
    for (int i = 1; i <= 14; ++i)
        paths.push_back(Image("Disk" + std::to_string(i) + ".QVT", {FILE_DISK_IMAGE_TYPE, i % 2 == 0}));
    Start(paths);
    std::filesystem::create_directories(QVT_SCREENSHOT_DIR);
    Select('K');
    QMenu* popup = form->Controls().popupMenus.dpmDevicePopupMenu;
    popup->popup(form->mapToGlobal(QPoint(40, 80)));
    QApplication::processEvents();
    QMenu* images = form->Controls().popupMenus.mountDriveItem->menu();
    // The submenu is opened at the top-right corner of the mount entry, mapped to screen
    // coordinates, as it would appear beside the popup.
    images->popup(popup->mapToGlobal(popup->actionGeometry(form->Controls().popupMenus.mountDriveItem).topRight()));
    QApplication::processEvents();
    // 18 entries in all: the browse entry, a separator, 14 images and two arrows.
    EXPECT_EQ(images->actions().size(), 2 + 14 + 2) << "the browse entry, a separator, the images, two arrows";
    for (const auto& [menu, name] : {std::pair{popup, "dpmDevicePopupMenu"}, std::pair{images, "mountDriveItem"}}) {
        const QString png = QStringLiteral(QVT_SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(name));
        // Each problem the grab reports for a menu becomes a separate failure; the PNG is named
        // after the menu.
        for (const std::string& problem : Ui::test::GrabAndCheck(*menu, png))
            ADD_FAILURE() << problem;
    }
    images->hide();
    popup->hide();
}

} // namespace
} // namespace Qvt
