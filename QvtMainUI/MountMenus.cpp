// The device menus' dynamic entries (MountMenus.h): the mount submenus
// filled before the device menus and the image menu open, the tray's device
// sets, and the entries' handlers, which find the device node of their
// drive letter and run the command there.
#include "QvtMainUI/MountMenus.h"

#include <QAction>
#include <QListView>
#include <QMenu>
#include <QTreeView>
#include <QTreeWidget>

#include <optional>
#include <utility>

#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/TrayIcon.h"
#include "QvtMainUI/ConsoleFrame.h"
#include "QvtMainUI/DeviceActionRules.h"
#include "QvtMainUI/DeviceCommands.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/DeviceTreeRules.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/MainCommands.h"
#include "QvtMainUI/MainFormFrame.h"
#include "QvtMainUI/MainImageList.h"
#include "QvtMainUI/MenuScroller.h"
#include "QvtMainUI/Utf8Text.h"

namespace Qvt {
namespace {

// The first entry of every mount submenu, which lets the user pick an image file for that unit.
constexpr char kBrowseCaption[] = "浏览镜像(&B)...";

// The entries that may show a modal dialog run with the tray's menu and
// restore switched off.
bool RunsUnderTrayGuard(EDeviceEntry kind)
{
    switch (kind) {
    case EDeviceEntry::Mount:
    case EDeviceEntry::Browse:
    case EDeviceEntry::Unmount:
    case EDeviceEntry::MakeImage:
    case EDeviceEntry::SystemProperty:
        return true;
    case EDeviceEntry::Eject:
    case EDeviceEntry::Load:
    case EDeviceEntry::ShellProperty:
    case EDeviceEntry::Explorer:
        return false;
    }
    // Reached only for a value outside the named enumerators.
    return false;
}

} // namespace

// The menus are connected at once, so frame.Controls() must already hold the popup menus, the tray
// menu and the views.
CMountMenus::CMountMenus(IConsoleFrame& frame, CDeviceTreePane& tree, CDeviceCommands& deviceCommands,
                         CConsoleCommands& commands, Ui::CTrayIcon& trayIcon)
    : QObject(nullptr),
      mFrame(frame),
      mControls(frame.Controls()),
      mDeviceTree(tree),
      mDeviceCommands(deviceCommands),
      mCommands(commands),
      mTrayIcon(trayIcon)
{
    ConnectMountMenus();
}

TMountDataClass MountDataOf(const QAction* entry)
{
    // An entry never bound gives a default-constructed TMountDataClass.
    return entry->data().value<TMountDataClass>();
}

QString PlainMenuCaption(const QString& caption)
{
    QString plain = caption;
    // Doubling every '&' makes QMenu show it literally instead of as a mnemonic marker: "A&B"
    // becomes "A&&B".
    return plain.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void CMountMenus::BindDeviceEntry(QAction* entry, EDeviceEntry kind, TMountDataClass data)
{
    entry->setData(QVariant::fromValue(std::move(data)));
    // The data are read when the entry runs, and copied: a menu rebuilt
    // meanwhile frees its entries.
    QObject::connect(entry, &QAction::triggered, this,
                     Ui::Guarded([this, entry, kind](bool) { RunDeviceEntry(kind, MountDataOf(entry)); }));
}

// The node is looked up again by drive letter when the entry runs, so a unit removed since the
// menu was built makes the entry do nothing.
void CMountMenus::RunDeviceEntry(EDeviceEntry kind, const TMountDataClass& data)
{
    QTreeWidgetItem* node = data.driveLetter != 0 ? mDeviceTree.FindDeviceNodeByDrive(data.driveLetter) : nullptr;
    if (node == nullptr)
        return;
    const EDeviceGroup group = mDeviceTree.GroupOf(node);
    // When the entry's kind calls for it, the guard is built here and lives until the function
    // returns, so it spans the whole command.
    std::optional<Ui::TTrayIconHelper> guard;
    if (RunsUnderTrayGuard(kind))
        guard.emplace(mTrayIcon);
    // The drive's root path: for example, letter 'E' gives "E:\".
    const std::string root = {data.driveLetter, ':', '\\'};
    switch (kind) {
    case EDeviceEntry::Mount:
        // The node found by letter may belong to any group, so the mount, browse and unmount
        // entries run only on an own unit.
        if (IsOwnUnit(group))
            mDeviceCommands.MountImage(node, data.imagePath);
        break;
    case EDeviceEntry::Browse:
        if (IsOwnUnit(group))
            mDeviceCommands.BrowseAndMount(data.driveLetter);
        break;
    case EDeviceEntry::Unmount:
        if (IsOwnUnit(group))
            mDeviceCommands.UnmountImage(node);
        break;
    case EDeviceEntry::Eject:
        mDeviceCommands.EjectTray(data.driveLetter);
        break;
    case EDeviceEntry::Load:
        mDeviceCommands.LoadTray(data.driveLetter);
        break;
    case EDeviceEntry::MakeImage:
        // An image is made only from a CD-ROM or other-drive unit.
        if (group == EDeviceGroup::Cdroms || group == EDeviceGroup::OtherDrives)
            mDeviceCommands.MakeImageFromCdrom(node);
        break;
    case EDeviceEntry::ShellProperty:
        mCommands.ShowShellProperties(root);
        break;
    case EDeviceEntry::SystemProperty:
        mCommands.ShowSystemProperties(data.driveLetter);
        break;
    case EDeviceEntry::Explorer:
        mCommands.OpenInExplorer(root);
        break;
    }
}

// The submenu is rebuilt from scratch: the browse entry first, then a separator and one entry per
// listed image that fits the unit's group. Without an image list or a fitting image, no separator
// is added.
void CMountMenus::FillMountSubmenu(QMenu* submenu, QTreeWidgetItem* unit)
{
    submenu->clear();
    const char letter = DeviceNodeInfoOf(unit)->driveLetter;
    const EDeviceGroup group = mDeviceTree.GroupOf(unit);
    QAction* browse =
        submenu->addAction(mControls.ilMainImageList.value(kImageBrowse), QString::fromUtf8(kBrowseCaption));
    BindDeviceEntry(browse, EDeviceEntry::Browse, {letter, {}});
    if (mImageList != nullptr) {
        const CImageRowModel& rows = mImageList->Model();
        bool first = true;
        for (int row = 0; row < rows.Count(); ++row) {
            const ImageNodeInfo& image = rows.Row(row);
            if (!ImageFitsUnit(group, RowImageType(image)))
                continue;
            // std::exchange returns true only on the first fitting image, so there is a single
            // separator between the browse entry and the images.
            if (std::exchange(first, false))
                submenu->addSeparator();
            QAction* entry = submenu->addAction(mControls.ilMainImageList.value(image.kind.icon),
                                                PlainMenuCaption(Utf8(WindowsFileName(image.imageName))));
            BindDeviceEntry(entry, EDeviceEntry::Mount, {letter, image.imageName});
        }
    }
    MakeScrollingMenu(submenu);
}

void CMountMenus::FillDeviceMountItems(QAction* opening)
{
    // Both entries are offered on an own unit only; the opening one lists
    // that unit's images.
    QTreeWidgetItem* node = mDeviceTree.SelectedTreeNode();
    const bool ownUnit = IsOwnUnit(mDeviceTree.GroupOf(node));
    // On a unit that is not one's own, the entries are disabled and their submenus keep their last
    // contents.
    mControls.popupMenus.mountDriveItem->setEnabled(ownUnit);
    mControls.menuEntries.mountDriveItem2->setEnabled(ownUnit);
    if (ownUnit)
        FillMountSubmenu(opening->menu(), node);
}

void CMountMenus::dpmDevicePopupMenuPopup()
{
    FillDeviceMountItems(mControls.popupMenus.mountDriveItem);
}

void CMountMenus::mmiDeviceMenuBarBeforeDropDown()
{
    FillDeviceMountItems(mControls.menuEntries.mountDriveItem2);
}

void CMountMenus::ipmImagePopupMenuPopup()
{
    QAction* item = mControls.popupMenus.mountImageItem;
    QMenu* submenu = item->menu();
    submenu->clear();
    // -1 when there is no image list or no selected row, which leaves the submenu empty.
    const int row = mImageList != nullptr ? mImageList->SelectedRow() : -1;
    if (row >= 0) {
        // Each unit the image fits, in tree order, by its caption.
        const ImageNodeInfo& image = mImageList->Model().Row(row);
        const uint32_t imageType = RowImageType(image);
        // FindNextDeviceNode(nullptr) gives the first device node; the walk ends at null.
        for (QTreeWidgetItem* node = mDeviceTree.FindNextDeviceNode(nullptr); node != nullptr;
             node = mDeviceTree.FindNextDeviceNode(node)) {
            const EDeviceGroup group = mDeviceTree.GroupOf(node);
            if (!ImageFitsUnit(group, imageType))
                continue;
            // Each entry shows its group node's icon and the unit's own caption.
            QAction* entry = submenu->addAction(node->parent()->icon(0), PlainMenuCaption(node->text(0)));
            BindDeviceEntry(entry, EDeviceEntry::Mount, {DeviceNodeInfoOf(node)->driveLetter, image.imageName});
        }
    }
    // Disabled when nothing is selected or no unit fits the image.
    item->setEnabled(!submenu->isEmpty());
}

// The entries copy the commands' icons and captions but run through RunDeviceEntry with this
// node's drive letter, not through the commands themselves, which act on the selected node.
void CMountMenus::FillTrayDeviceMenu(QMenu* menu, QTreeWidgetItem* node)
{
    const DeviceNodeInfo* device = DeviceNodeInfoOf(node);
    const EDeviceGroup group = mDeviceTree.GroupOf(node);
    // The entries are enabled as the menus' commands would be with the node
    // selected.
    const SActionStates states = DecideActionStates({group, device, nullptr});
    const TMountDataClass data{device->driveLetter, {}};
    const auto add = [&](const char* actionName, EDeviceEntry kind, bool enabled) {
        const QAction* command = mFrame.Action(actionName);
        QAction* entry = menu->addAction(command->icon(), command->text());
        entry->setEnabled(enabled);
        BindDeviceEntry(entry, kind, data);
    };
    // Only an own unit gets the mount submenu and the unmount entry. Shell properties and Explorer
    // are always enabled.
    if (IsOwnUnit(group)) {
        const QAction* mountItem = mControls.popupMenus.mountDriveItem;
        FillMountSubmenu(menu->addMenu(mountItem->icon(), mountItem->text()), node);
        add("actUnMountImage", EDeviceEntry::Unmount, states.unMountImage);
        menu->addSeparator();
    }
    add("actEjectTray", EDeviceEntry::Eject, states.ejectTray);
    add("actLoadTray", EDeviceEntry::Load, states.loadTray);
    menu->addSeparator();
    add("actMakeISOImage", EDeviceEntry::MakeImage, states.makeIsoImage);
    menu->addSeparator();
    add("actShellProperty", EDeviceEntry::ShellProperty, true);
    add("actSystemProperty", EDeviceEntry::SystemProperty, states.systemProperty);
    add("actExplorer", EDeviceEntry::Explorer, true);
}

void CMountMenus::BuildTrayMenu()
{
    const STrayMenu& tray = mControls.trayMenu;
    // Each tray set is paired with the group node whose children it lists.
    const std::pair<QTreeWidgetItem*, QMenu*> sets[] = {
        {mDeviceTree.HardDiskNode(), tray.pmiFileDiskSet},
        {mDeviceTree.CdromNode(), tray.pmiFileCdromSet},
        {mDeviceTree.OtherCdromNode(), tray.pmiOuterCdromSet},
    };
    for (const auto& [parent, set] : sets) {
        // Clearing a menu deletes only the entries it owns: the device
        // submenus are its children, and go with their own submenus.
        set->clear();
        for (QMenu* old : set->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
            delete old;
        // A missing group node counts as empty, which disables its set.
        const int count = parent != nullptr ? parent->childCount() : 0;
        for (int i = 0; i < count; ++i) {
            QTreeWidgetItem* node = parent->child(i);
            QMenu* submenu = set->addMenu(node->icon(0), PlainMenuCaption(node->text(0)));
            FillTrayDeviceMenu(submenu, node);
        }
        set->menuAction()->setEnabled(count != 0);
        // Has an effect only the first time; after that the scroller recounts the entries at each
        // opening.
        MakeScrollingMenu(set);
    }
}

void CMountMenus::pmTrayPopupMenuPopup()
{
    // What the menu lists is read again first.
    mDeviceTree.RefreshDevices(nullptr);
    if (mImageList != nullptr)
        mImageList->RefreshImageNodes(CImageListPane::kAllRows);
    BuildTrayMenu();
}

void CMountMenus::ConnectMountMenus()
{
    mTrayIcon.SetPopupMenu(mControls.trayMenu.pmTrayPopupMenu, Ui::Guarded([this] { pmTrayPopupMenuPopup(); }));
    const SPopupMenus& popups = mControls.popupMenus;
    QObject::connect(popups.dpmDevicePopupMenu, &QMenu::aboutToShow, this,
                     Ui::Guarded([this] { dpmDevicePopupMenuPopup(); }));
    QObject::connect(mControls.menuEntries.mmiDeviceMenuBar, &QMenu::aboutToShow, this,
                     Ui::Guarded([this] { mmiDeviceMenuBarBeforeDropDown(); }));
    QObject::connect(popups.ipmImagePopupMenu, &QMenu::aboutToShow, this,
                     Ui::Guarded([this] { ipmImagePopupMenuPopup(); }));

    QTreeWidget* tree = mControls.dtvDeviceTreeView;
    QObject::connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint& at) {
        // The request point is in viewport coordinates, so it is mapped from the viewport.
        mControls.popupMenus.dpmDevicePopupMenu->popup(tree->viewport()->mapToGlobal(at));
    });
    // Both image views share the image popup menu.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(mControls.ilvImageListView),
                                    static_cast<QAbstractItemView*>(mControls.ilvImageIconView)}) {
        QObject::connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            mControls.popupMenus.ipmImagePopupMenu->popup(view->viewport()->mapToGlobal(at));
        });
    }
}

} // namespace Qvt
