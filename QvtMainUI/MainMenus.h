// The main form's menu bar and toolbar, laid out from the command table's
// actions: which action stands where, the separators, the submenus and their
// named entries, and the toolbar's hints.
#pragma once

#include <QList>

class QAction;
class QIcon;
class QMenuBar;
class QObject;
class QToolBar;

namespace Qvt {

// The named entries that the device and image parts fill or bind.
struct SMenuBarEntries {
    QAction* mountDriveItem2 = nullptr; // "载入镜像(&M)" of the device menu
    QAction* mniAutoUpdate = nullptr;   // "检测新版本(&R)"
    QAction* mniContact = nullptr;      // the vendor's instant-messaging contact
};

// Fills `menuBar` ("文件(&F)", "设备(&D)", "工具(&T)", "设置(&S)" with the skin
// entries under "界面方案(&K)", "帮助(&H)").
SMenuBarEntries FillMenuBar(QMenuBar* menuBar, QObject* actionList, const QList<QAction*>& skinEntries,
                            const QList<QIcon>& images);

// Fills `toolBar` with its glyph buttons, left to right, and gives each
// action its hint.
void FillToolBar(QToolBar* toolBar, QObject* actionList);

} // namespace Qvt
