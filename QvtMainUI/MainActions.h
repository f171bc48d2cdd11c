// The console's commands: one action per row of the command table (name,
// category, caption, picture, shortcut), held by the form's action list, and
// the entries of the skin menu, whose tags are the skin ids. The menus, the
// toolbar and the tray menu show these actions; each command's handler is
// connected by the part of the form that does its work.
#pragma once

#include <QIcon>
#include <QList>

#include <cstdint>

class QAction;
class QObject;
class QWidget;

namespace Qvt {

struct SActionRow {
    const char* name;     // the action's object name
    const char* category; // "文件类", "设备类", ...
    const char* caption;
    int image;            // index into the main image list; -1 none
    const char* shortcut; // a key sequence, or empty
    uint8_t flags;        // kActionHidden, kActionCheckable, kActionChecked
};

inline constexpr uint8_t kActionHidden = 0x1;
inline constexpr uint8_t kActionCheckable = 0x2;
inline constexpr uint8_t kActionChecked = 0x4;

// The command table, in the order of the form's action list.
extern const SActionRow kMainActions[];
extern const size_t kMainActionCount;

// The action list: an object named "ActionList" under `form`, whose children
// are the table's actions, in table order, with their pictures from
// `images`. The actions act while the form has the focus (their shortcuts
// too).
QObject* CreateActionList(QWidget* form, const QList<QIcon>& images);

// The action list's action of that name; a programming error when none.
QAction* ActionByName(QObject* actionList, const char* name);

struct SSkinEntry {
    int32_t tag; // the skin id: -1 the built-in look, else 20000 to 20005
    const char* caption;
};

// The entries of "界面方案(&K)", in menu order.
extern const SSkinEntry kSkinEntries[];
extern const size_t kSkinEntryCount;

// The skin entries as checkable actions under `parent`, each carrying its
// tag as its data; "蓝色WinXP" checked.
QList<QAction*> CreateSkinEntries(QObject* parent);

// Checks exactly the entry whose tag is `skinId` (none when no entry has it).
void CheckSkinEntry(const QList<QAction*>& entries, int32_t skinId);

} // namespace Qvt
