/*
 * Builds the console's commands from two static tables. Each command row becomes a QAction under
 * an "ActionList" object owned by the form, with its caption, a "category" property, an optional
 * picture and shortcut, and the check and visibility its flags give. Each skin row becomes a
 * checkable action whose data is the skin id. The form's code later finds the commands by object
 * name through ActionByName. CheckSkinEntry keeps exactly one skin entry checked, and
 * CreateSkinEntries calls it once with the default id.
 */
#include "QvtMainUI/MainActions.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

#include "Base/QvtAssert.h"
#include "QvtMainUI/MainImageList.h"

namespace Qvt {

// clang-format off
const SActionRow kMainActions[] = {
    {"actNewMemDiskImage",       "文件类",   "硬盘(内存)镜像(&M)...",  kImageMemoryDisk,        "",            0},
    {"actNewFileDiskImage",      "文件类",   "硬盘镜像(&F)...",        kImageFileDiskEncrypted, "",            0},
    {"actNewCdromImageFromFile", "文件类",   "光盘(文件)镜像(&F)...",  kImageCdFromFiles,       "",            0},
    {"actNewCdromImage",         "文件类",   "光盘镜像(&C)...",        kImageCdImageEncrypted,  "",            0},
    {"actAddImage",              "文件类",   "添加镜像(&A)...",        kImageAddImage,          "Ins",         0},
    {"actModifyImage",           "文件类",   "修改镜像(&M)",           -1,                      "",            kActionHidden},
    {"actRemoveImage",           "文件类",   "从列表删除(&D)",         kImageRemove,            "Del",         0},
    {"actLocateImage",           "文件类",   "定位目标(&L)",           kImageBrowse,            "",            0},
    {"actSearchImage",           "文件类",   "搜索镜像(&S)",           kImageSearch,            "",            kActionHidden},
    {"actRepairImage",           "文件类",   "镜像修复(&R)...",        kImageRepair,            "Ctrl+R",      0},
    {"actWipeImage",             "文件类",   "安全删除(&W)...",        kImageWipe,              "Ctrl+Del",    0},
    {"actImportImageList",       "文件类",   "导入镜像列表(&I)",       kImageImportList,        "",            0},
    {"actExportImageList",       "文件类",   "导出镜像列表(&O)",       kImageExportList,        "",            0},
    {"actRefreshImage",          "文件类",   "刷新(&R)",               kImageRefresh,           "Shift+F5",    0},
    {"actRefrehDevice",          "设备类",   "刷新(&R)",               kImageRefresh,           "F5",          0},
    {"actChangeDeviceCount",     "设备类",   "改变设备数目(&N)...",    kImageProperties,        "",            0},
    {"actUnMountImage",          "设备类",   "卸载镜像(&U)",           kImageUnmount,           "Ctrl+U",      0},
    {"actUnMountAllImages",      "设备类",   "卸载全部镜像(&L)...",    -1,                      "",            0},
    {"actLoadTray",              "设备类",   "插入托盘(&I)",           kImageLoadTray,          "",            0},
    {"actEjectTray",             "设备类",   "弹出托盘(&T)",           kImageEjectTray,         "",            0},
    {"actMakeISOImage",          "设备类",   "制作镜像(&O)...",        kImageCdImage,           "",            0},
    {"actShellProperty",         "设备类",   "Shell属性(&P)",          kImageProperties,        "",            0},
    {"actSystemProperty",        "设备类",   "系统属性(&S)",           kImageProperties,        "",            0},
    {"actExplorer",              "设备类",   "资源管理器(&E)",         kImageBrowse,            "",            0},
    {"actRescanBus",             "设备类",   "重新扫描设备(&B)",       kImageSearch,            "",            0},
    {"actImageBuilder",          "工具类",   "镜像制作(&I)",           kImageNewImage,          "",            0},
    {"actImageDoctor",           "工具类",   "镜像医生(&D)",           kImageRepair,            "",            0},
    {"actImageWiper",            "工具类",   "镜像粉碎机(&M)",         kImageWipe,              "",            0},
    {"actOptions",               "设置类",   "选项(&O)...",            kImageOptions,           "",            0},
    {"actToolsBar",              "设置类",   "工具栏(&T)",             -1,                      "",            kActionCheckable | kActionChecked},
    {"actDeviceWindow",          "设置类",   "设备窗口(&D)",           -1,                      "",            kActionCheckable | kActionChecked},
    {"actImageDetailWindow",     "设置类",   "镜像信息窗口(&I)",       -1,                      "",            kActionCheckable | kActionChecked},
    {"actStatusBar",             "设置类",   "状态栏(&S)",             -1,                      "",            kActionCheckable | kActionChecked},
    {"actListViewIcon",          "排列方式", "图标(&I)",               -1,                      "",            0},
    {"actListViewSmallIcon",     "排列方式", "小图标(&N)",             -1,                      "",            0},
    {"actListViewList",          "排列方式", "列表(&L)",               -1,                      "",            0},
    {"actListViewReport",        "排列方式", "详细信息(&D)",           kImageHomepage,          "",            0},
    {"actWindowClose",           "Window",   "退出(&X)",               kImageExit,              "",            0},
    {"actHelpIndex",             "帮助类",   "帮助索引(&I)",           kImageHelp,              "",            0},
    {"actHelpContent",           "帮助类",   "帮助内容(&H)",           kImageHelp,              "F1",          0},
    {"actCompanyHomepage",       "帮助类",   "网站主页(&C)",           kImageHomepage,          "",            0},
    {"actSupport",               "帮助类",   "技术支持(&S)",           -1,                      "",            0},
    {"actEMail",                 "帮助类",   "我有问题要问(E-Mail)",   -1,                      "",            0},
    {"actAbout",                 "帮助类",   "关于(&A)...",            kImageAbout,             "",            0},
};
// clang-format on
const size_t kMainActionCount = sizeof(kMainActions) / sizeof(kMainActions[0]);

// Menu order. Tag -1 is the built-in look; the other tags are the skin ids that CheckSkinEntry and
// the skin handler compare and store.
const SSkinEntry kSkinEntries[] = {
    {-1, "OfficeXP"},
    {20000, "蓝色WinXP"},
    {20001, "银色WinXP"},
    {20002, "世纪轮回"},
    {20003, "谦谦君子"},
    {20004, "未来世界"},
    {20005, "琥珀时光"},
};
// The count comes from the array's size, so adding or removing a row needs no other change.
const size_t kSkinEntryCount = sizeof(kSkinEntries) / sizeof(kSkinEntries[0]);

namespace {

// The object name by which the action list itself can be found under the form.
constexpr char kActionListName[] = "ActionList";
// The skin checked when the entries are made: 20000 is the tag of "蓝色WinXP".
constexpr int32_t kDesignSkinId = 20000;

} // namespace

// The list is a child of the form and each action is a child of the list, so all of them are
// deleted with the form. Keeping the actions as direct children of the list is what lets
// ActionByName find them.
QObject* CreateActionList(QWidget* form, const QList<QIcon>& images)
{
    auto* list = new QObject(form);
    list->setObjectName(QString::fromLatin1(kActionListName));
    for (const SActionRow& row : kMainActions) {
        auto* action = new QAction(QString::fromUtf8(row.caption), list);
        action->setObjectName(QString::fromLatin1(row.name));
        action->setProperty("category", QString::fromUtf8(row.category));
        // QList::value gives an empty QIcon for an index outside the list. For example, a row with
        // image 5 and only 3 pictures in `images` gets no icon instead of reading past the end.
        if (row.image >= 0)
            action->setIcon(images.value(row.image));
        // An empty shortcut string leaves the action without a key. Texts such as "Ctrl+Del" or
        // "Shift+F5" are parsed by QKeySequence.
        if (row.shortcut[0] != '\0')
            action->setShortcut(QKeySequence(QString::fromLatin1(row.shortcut)));
        // The key works only while the form's window is active.
        action->setShortcutContext(Qt::WindowShortcut);
        action->setCheckable((row.flags & kActionCheckable) != 0);
        action->setChecked((row.flags & kActionChecked) != 0);
        // Hidden rows such as actModifyImage and actSearchImage are still made and can still be
        // found by name. They are only left out of the menus and toolbar.
        action->setVisible((row.flags & kActionHidden) == 0);
        // Shortcuts work only for actions a widget of the window holds.
        form->addAction(action);
    }
    return list;
}

// The search looks only at direct children of the list, so an action placed deeper under it is not
// found.
QAction* ActionByName(QObject* actionList, const char* name)
{
    QAction* action = actionList->findChild<QAction*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    QVT_ASSERT(action != nullptr && "no such action");
    return action;
}

// The entries are not put in a QActionGroup, so nothing makes them exclusive. CheckSkinEntry does
// that by hand.
QList<QAction*> CreateSkinEntries(QObject* parent)
{
    QList<QAction*> entries;
    for (const SSkinEntry& entry : kSkinEntries) {
        auto* action = new QAction(QString::fromUtf8(entry.caption), parent);
        action->setCheckable(true);
        // The tag is stored as the action's data. The skin handler reads it back with toInt().
        action->setData(entry.tag);
        entries.append(action);
    }
    CheckSkinEntry(entries, kDesignSkinId);
    return entries;
}

// Every entry is compared. For example, skinId 20003 checks "谦谦君子" and unchecks the rest, and an
// id that no entry has leaves all of them unchecked.
void CheckSkinEntry(const QList<QAction*>& entries, int32_t skinId)
{
    for (QAction* entry : entries)
        entry->setChecked(entry->data().toInt() == skinId);
}

} // namespace Qvt
