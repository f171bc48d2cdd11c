/*
 * Builds the main form's menu bar, its two popup menus, the tray menu and the toolbar from actions
 * looked up by name in `actionList`, so one command can appear in several places as the same
 * QAction. Fixed name lists decide the order of the entries, and the "-" marker stands for a
 * separator. Submenus and entries that other code fills or connects later are created empty here
 * and handed back in the S* structs. Examples are the mount submenus, the tray's device sets and
 * the contact and update entries. The toolbar takes both its order and its hints from
 * kToolButtons.
 */
#include "QvtMainUI/MainMenus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <initializer_list>

#include "QvtMainUI/MainActions.h"
#include "QvtMainUI/MainImageList.h"

namespace Qvt {
namespace {

// The separator marker in the name lists and in the toolbar table; it is compared by content with
// qstrcmp, so any "-" string counts, not only this pointer.
constexpr char kSeparator[] = "-";
// Each toolbar button is fixed to this many pixels square, around the 16×16 icon that FillToolBar
// sets.
constexpr int kToolButtonSize = 25;

// Adds the named actions to `menu`; "-" is a separator.
void AddActions(QMenu* menu, QObject* actionList, std::initializer_list<const char*> names)
{
    // Entries appear in the order of `names`; each name is looked up again, so the same action can
    // sit in many menus at once.
    for (const char* name : names) {
        if (qstrcmp(name, kSeparator) == 0)
            menu->addSeparator();
        else
            menu->addAction(ActionByName(actionList, name));
    }
}

// The caption is read as UTF-8 because the callers pass UTF-8 literals. A null `objectName` leaves
// the submenu unnamed, and the default icon is an empty QIcon. Callers that must enable or disable
// the entry keep the submenu's menuAction().
QMenu* AddSubmenu(QMenu* menu, const char* caption, const char* objectName, const QIcon& icon = {})
{
    QMenu* submenu = menu->addMenu(icon, QString::fromUtf8(caption));
    if (objectName != nullptr)
        submenu->setObjectName(QString::fromLatin1(objectName));
    return submenu;
}

// One toolbar slot: an action name with its hint, or kSeparator, whose hint is never read.
struct SToolButton {
    const char* action; // "-": a divider
    const char* hint;
};

// The toolbar's slots, left to right; each hint becomes both the action's tooltip and its status
// tip.
const SToolButton kToolButtons[] = {
    {"actRefrehDevice", "刷新所有设备状态"},
    {"actRescanBus", "重新扫描系统总线，查找并显示新设备"},
    {"actChangeDeviceCount", "改变保险箱设备的数目"},
    {kSeparator, nullptr},
    {"actUnMountImage", "卸载保险箱中的镜像"},
    {"actEjectTray", "弹出保险箱中的镜像"},
    {"actLoadTray", "重新插入镜像到保险箱"},
    {"actExplorer", "使用资源管理器浏览镜像中的文件"},
    {kSeparator, nullptr},
    {"actNewMemDiskImage", "创建内存硬盘镜像"},
    {"actNewFileDiskImage", "创建硬盘镜像"},
    {"actNewCdromImageFromFile", "从文件/文件夹压制进光盘镜像"},
    {"actNewCdromImage", "从光盘中压制进光盘镜像"},
    {kSeparator, nullptr},
    {"actAddImage", "添加镜像到镜像列表中"},
    {"actRemoveImage", "将镜像从镜像列表中删除"},
    {kSeparator, nullptr},
    {"actRepairImage", "修复损坏的镜像"},
    {"actWipeImage", "完全删除镜像(不可恢复)"},
};

} // namespace

// Adds the file, device, tools, settings and help menus in that order. Only the entries other code
// must reach are returned; the rest can still be found by object name. `images.value(i)` gives an
// empty QIcon when the list has no index i.
SMenuBarEntries FillMenuBar(QMenuBar* menuBar, QObject* actionList, const QList<QAction*>& skinEntries,
                            const QList<QIcon>& images)
{
    SMenuBarEntries entries;

    QMenu* file = menuBar->addMenu(QStringLiteral("文件(&F)"));
    file->setObjectName(QStringLiteral("mmiFileMenuBar"));
    // The new-image submenu is filled at once, unlike the mount submenus, whose contents depend on
    // the selection.
    AddActions(AddSubmenu(file, "新建镜像(&N)", "mmiNewImage", images.value(kImageNewImage)), actionList,
               {"actNewMemDiskImage", "actNewFileDiskImage", "actNewCdromImageFromFile", "actNewCdromImage"});
    AddActions(file, actionList,
               {"actAddImage", "actModifyImage", "actRemoveImage", kSeparator, "actSearchImage", "actRepairImage",
                "actWipeImage", kSeparator, "actExportImageList", "actImportImageList", kSeparator,
                "actWindowClose"});

    QMenu* device = menuBar->addMenu(QStringLiteral("设备(&D)"));
    device->setObjectName(QStringLiteral("mmiDeviceMenuBar"));
    entries.mmiDeviceMenuBar = device;
    AddActions(device, actionList, {"actRefrehDevice", "actChangeDeviceCount", kSeparator});
    // Left empty here; its contents are filled each time the device menu opens.
    entries.mountDriveItem2 = AddSubmenu(device, "载入镜像(&M)", "mountDriveItem2")->menuAction();
    AddActions(device, actionList,
               {"actUnMountImage", "actUnMountAllImages", kSeparator, "actEjectTray", "actLoadTray", kSeparator,
                "actMakeISOImage", kSeparator, "actShellProperty", "actSystemProperty", "actExplorer", kSeparator,
                "actRescanBus"});

    QMenu* tools = menuBar->addMenu(QStringLiteral("工具(&T)"));
    tools->setObjectName(QStringLiteral("mmiToolsMenuBar"));
    AddActions(tools, actionList, {"actImageBuilder", "actImageDoctor", "actImageWiper"});

    QMenu* settings = menuBar->addMenu(QStringLiteral("设置(&S)"));
    settings->setObjectName(QStringLiteral("mmiSettingsMenuBar"));
    AddActions(settings, actionList,
               {"actToolsBar", "actDeviceWindow", "actImageDetailWindow", "actStatusBar", kSeparator, "actOptions",
                kSeparator});
    QMenu* skins = AddSubmenu(settings, "界面方案(&K)", "pmiSkinSolution");
    // The skin actions are added as given and remain owned by whoever created them.
    skins->addActions(skinEntries);

    QMenu* help = menuBar->addMenu(QStringLiteral("帮助(&H)"));
    help->setObjectName(QStringLiteral("mmiHelpMenuBar"));
    AddActions(help, actionList, {"actHelpIndex", "actHelpContent", kSeparator, "actCompanyHomepage", "actSupport"});
    // This entry and the auto-update one are new actions owned by the help menu, not taken from
    // `actionList`, so the caller connects them through `entries`.
    entries.mniContact = help->addAction(QStringLiteral("在线咨询(&Q)"));
    entries.mniContact->setObjectName(QStringLiteral("mniContact"));
    AddActions(help, actionList, {"actEMail", kSeparator});
    entries.mniAutoUpdate = help->addAction(QStringLiteral("检测新版本(&R)"));
    entries.mniAutoUpdate->setObjectName(QStringLiteral("mniAutoUpdate"));
    AddActions(help, actionList, {kSeparator, "actAbout"});
    return entries;
}

// Both menus are parented to `form` and are deleted with it; their mount submenus start empty.
SPopupMenus MakePopupMenus(QWidget* form, QObject* actionList)
{
    SPopupMenus menus;
    QMenu* device = new QMenu(form);
    device->setObjectName(QStringLiteral("dpmDevicePopupMenu"));
    AddActions(device, actionList, {"actRefrehDevice", kSeparator});
    menus.mountDriveItem = AddSubmenu(device, "载入镜像(&M)", "mountDriveItem")->menuAction();
    AddActions(device, actionList,
               {"actUnMountImage", "actUnMountAllImages", kSeparator, "actEjectTray", "actLoadTray", kSeparator,
                "actMakeISOImage", kSeparator, "actShellProperty", "actSystemProperty", "actExplorer", kSeparator,
                "actRescanBus"});
    menus.dpmDevicePopupMenu = device;

    QMenu* image = new QMenu(form);
    image->setObjectName(QStringLiteral("ipmImagePopupMenu"));
    QMenu* view = AddSubmenu(image, "查看(&V)", "pmiListViewStyle");
    AddActions(view, actionList, {"actListViewIcon", "actListViewSmallIcon", "actListViewList", "actListViewReport"});
    // The view-style submenu is built and filled, but its entry stays hidden.
    view->menuAction()->setVisible(false);
    AddActions(image, actionList, {"actRefreshImage", kSeparator});
    menus.mountImageItem = AddSubmenu(image, "装载镜像(&M)", "mountImageItem")->menuAction();
    AddActions(image, actionList, {kSeparator, "actAddImage"});
    // The list's own caption for the command, hidden as the command is.
    QAction* modify = image->addAction(QStringLiteral("修改镜像(&E)"));
    modify->setObjectName(QStringLiteral("ipmModifyImage"));
    // The visibility is copied once, at build time.
    modify->setVisible(ActionByName(actionList, "actModifyImage")->isVisible());
    AddActions(image, actionList,
               {"actRemoveImage", kSeparator, "actLocateImage", "actSearchImage", "actRepairImage", "actWipeImage"});
    menus.ipmImagePopupMenu = image;
    return menus;
}

// The three device-set submenus are created empty; their contents come from the current devices
// each time the tray menu opens.
STrayMenu MakeTrayMenu(QWidget* form, QObject* actionList, const QList<QIcon>& images)
{
    STrayMenu tray;
    QMenu* menu = new QMenu(form);
    menu->setObjectName(QStringLiteral("pmTrayPopupMenu"));
    tray.pmTrayPopupMenu = menu;
    tray.mmiRestoreMainForm = menu->addAction(images.value(kImageShowWindow), QStringLiteral("显示主窗口(&M)"));
    tray.mmiRestoreMainForm->setObjectName(QStringLiteral("mmiRestoreMainForm"));
    menu->addSeparator();
    tray.pmiFileDiskSet = AddSubmenu(menu, "Ormadrive(&H)", "pmiFileDiskSet", images.value(kImageHardDisks));
    tray.pmiFileCdromSet = AddSubmenu(menu, "Ormadisc(&C)", "pmiFileCdromSet", images.value(kImageCdroms));
    tray.pmiOuterCdromSet = AddSubmenu(menu, "其他光驱(&W)", "pmiOuterCdromSet", images.value(kImageOtherDrives));
    AddActions(menu, actionList,
               {kSeparator, "actUnMountAllImages", "actChangeDeviceCount", "actRescanBus", kSeparator});
    AddActions(AddSubmenu(menu, "镜像工具(&O)", "pmiImageTools"), actionList,
               {"actImageBuilder", "actImageDoctor", "actImageWiper"});
    AddActions(menu, actionList, {kSeparator, "actAbout", kSeparator, "actWindowClose"});
    return tray;
}

void FillToolBar(QToolBar* toolBar, QObject* actionList)
{
    toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar->setIconSize(QSize(16, 16));
    for (const SToolButton& button : kToolButtons) {
        // A divider takes no action and no hint.
        if (qstrcmp(button.action, kSeparator) == 0) {
            toolBar->addSeparator();
            continue;
        }
        QAction* action = ActionByName(actionList, button.action);
        action->setToolTip(QString::fromUtf8(button.hint));
        action->setStatusTip(QString::fromUtf8(button.hint));
        toolBar->addAction(action);
        // widgetForAction only has a button once the action has been added, so the size is set
        // after addAction.
        toolBar->widgetForAction(action)->setFixedSize(kToolButtonSize, kToolButtonSize);
    }
}

} // namespace Qvt
