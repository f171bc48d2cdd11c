// CMountMenus, the device commands' dynamic menu entries: the mount
// submenus of the device menus and of the image menu, filled before they
// open, and the tray menu's device sets, built again before it opens. Each
// entry carries a TMountDataClass as its QAction data (freed with the
// entry); it runs by its kind on the device node of the data's drive letter,
// and does nothing when no node has that letter any more.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <string>

class QAction;
class QMenu;
class QTreeWidgetItem;

namespace Qvt {

class CConsoleCommands;
class CDeviceCommands;
class CDeviceTreePane;
class CImageListPane;
class IConsoleFrame;
struct SMainFormControls;

namespace Ui {
class CTrayIcon;
}

struct TMountDataClass {
    char driveLetter = 0;
    std::string imagePath; // UTF-8; empty unless the entry mounts a given image
};

// What an entry does (CMountMenus::RunDeviceEntry).
enum class EDeviceEntry {
    Mount,          // the data's image on the unit
    Browse,         // an image the open dialog gives, on the unit
    Unmount,
    Eject,
    Load,
    MakeImage,      // a CD image of the drive's disc
    ShellProperty,  // the drive's property sheet
    SystemProperty, // the system's properties of the drive
    Explorer,       // the file manager on the drive
};

// The entry's data; an empty one (letter 0) for an entry without.
TMountDataClass MountDataOf(const QAction* entry);

// A caption shown as it stands: '&' makes no mnemonic.
QString PlainMenuCaption(const QString& caption);

class CMountMenus final : public QObject {
public:
    // Fills the frame's device, image and tray menus before they open, and
    // opens the device and image menus on the views' context requests; the
    // frame, the tree, both commands objects and the tray icon outlive the
    // menus.
    CMountMenus(IConsoleFrame& frame, CDeviceTreePane& tree, CDeviceCommands& deviceCommands,
                CConsoleCommands& commands, Ui::CTrayIcon& trayIcon);

    // The image list whose images the mount submenus offer, once made
    // (none: only the browse entry).
    void UseImageList(CImageListPane* images) { mImageList = images; }

    // `entry` carries `data` and runs as `kind` when triggered.
    void BindDeviceEntry(QAction* entry, EDeviceEntry kind, TMountDataClass data);
    void RunDeviceEntry(EDeviceEntry kind, const TMountDataClass& data);
    // A unit's mount submenu: the browse entry, then each image of the list
    // that fits the unit.
    void FillMountSubmenu(QMenu* submenu, QTreeWidgetItem* unit);
    // The tray menu's submenu of one device node.
    void FillTrayDeviceMenu(QMenu* menu, QTreeWidgetItem* node);
    // The tray menu's device sets, each node of the tree's three groups with
    // its device submenu; the tray menu reads drives and images again, then
    // builds them.
    void BuildTrayMenu();
    void pmTrayPopupMenuPopup();

private:
    void ConnectMountMenus();
    // Before the device menus and the image menu open.
    void dpmDevicePopupMenuPopup();
    void mmiDeviceMenuBarBeforeDropDown();
    void FillDeviceMountItems(QAction* opening);
    void ipmImagePopupMenuPopup();

    IConsoleFrame& mFrame;
    const SMainFormControls& mControls;
    CDeviceTreePane& mDeviceTree;
    CDeviceCommands& mDeviceCommands;
    CConsoleCommands& mCommands;
    Ui::CTrayIcon& mTrayIcon;
    CImageListPane* mImageList = nullptr;
};

} // namespace Qvt

Q_DECLARE_METATYPE(Qvt::TMountDataClass)
