// The main form's menu bar, toolbar and popup menus, laid out from the
// command table's actions: which action stands where, the separators, the
// submenus and their named entries, and the toolbar's hints.
#pragma once

#include <QList>

class QAction;
class QIcon;
class QMenu;
class QMenuBar;
class QObject;
class QToolBar;
class QWidget;

namespace Qvt {

// The named entries that the device and image parts fill or bind.
struct SMenuBarEntries {
    QMenu* mmiDeviceMenuBar = nullptr;  // "设备(&D)"
    QAction* mountDriveItem2 = nullptr; // "载入镜像(&M)" of the device menu
    QAction* mniAutoUpdate = nullptr;   // "检测新版本(&R)"
    QAction* mniContact = nullptr;      // the vendor's instant-messaging contact
};

// The popup menus of the device tree and of the image list, with the
// submenus that the device actions fill before each opens.
struct SPopupMenus {
    QMenu* dpmDevicePopupMenu = nullptr;
    QAction* mountDriveItem = nullptr; // "载入镜像(&M)": the selected unit's images
    QMenu* ipmImagePopupMenu = nullptr;
    QAction* mountImageItem = nullptr; // "装载镜像(&M)": the units the selected image fits
};

// The tray icon's menu with the entries that the tray fills or binds.
struct STrayMenu {
    QMenu* pmTrayPopupMenu = nullptr;
    QAction* mmiRestoreMainForm = nullptr; // "显示主窗口(&M)"
    QMenu* pmiFileDiskSet = nullptr;       // a submenu per virtual hard-disk unit
    QMenu* pmiFileCdromSet = nullptr;      // a submenu per virtual CD-ROM unit
    QMenu* pmiOuterCdromSet = nullptr;     // a submenu per other CD-ROM drive
};

// Fills `menuBar` ("文件(&F)", "设备(&D)", "工具(&T)", "设置(&S)" with the skin
// entries under "界面方案(&K)", "帮助(&H)").
SMenuBarEntries FillMenuBar(QMenuBar* menuBar, QObject* actionList, const QList<QAction*>& skinEntries,
                            const QList<QIcon>& images);

// Makes the two popup menus under `form`.
SPopupMenus MakePopupMenus(QWidget* form, QObject* actionList);

// Makes the tray icon's menu under `form`: the restore entry, the three
// device sets, the commands on every unit, the image tools, about and exit.
STrayMenu MakeTrayMenu(QWidget* form, QObject* actionList, const QList<QIcon>& images);

// Fills `toolBar` with its glyph buttons, left to right, and gives each
// action its hint.
void FillToolBar(QToolBar* toolBar, QObject* actionList);

} // namespace Qvt
