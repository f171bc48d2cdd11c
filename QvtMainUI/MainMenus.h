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

// Fills `menuBar` ("文件(&F)", "设备(&D)", "工具(&T)", "设置(&S)" with the skin
// entries under "界面方案(&K)", "帮助(&H)").
SMenuBarEntries FillMenuBar(QMenuBar* menuBar, QObject* actionList, const QList<QAction*>& skinEntries,
                            const QList<QIcon>& images);

// Makes the two popup menus under `form`.
SPopupMenus MakePopupMenus(QWidget* form, QObject* actionList);

// Fills `toolBar` with its glyph buttons, left to right, and gives each
// action its hint.
void FillToolBar(QToolBar* toolBar, QObject* actionList);

} // namespace Qvt
