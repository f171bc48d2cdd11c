/*
 * Turns a menu that context-menu handlers filled into a Qt menu. Items reads each position's type,
 * caption, id, state and submenu handle; Fill turns them into separators, nested menus and actions
 * that carry the command id in kCommandIdProperty. FillPopup first unwraps a lone submenu, and
 * FindAction walks the finished Qt menu by captions so a test script can choose an item.
 */
#include "QvtShellExt/Launcher/ShellMenuPopup.h"

#include <QAction>

#include <vector>

namespace Qvt::Shell {
namespace {

using namespace Qvt::Win32;

struct SItem {
    bool separator = false;
    std::string caption;
    UINT id = 0;
    UINT state = 0;
    HMENU submenu = nullptr;
};

std::vector<SItem> Items(HMENU menu)
{
    std::vector<SItem> items;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char caption[512] = {};
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_ID | MIIM_STATE | MIIM_SUBMENU;
        info.dwTypeData = caption;
        info.cch = sizeof caption;
        // An item whose information cannot be read is left out rather than shown with an empty
        // caption.
        if (!GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info))
            continue;
        items.push_back({(info.fType & MFT_SEPARATOR) != 0, caption, info.wID, info.fState, info.hSubMenu});
    }
    return items;
}

void Fill(QMenu& target, const std::vector<SItem>& items)
{
    for (const SItem& item : items) {
        if (item.separator) {
            // The shell's own separators around the handlers' items show
            // nothing at the menu's edges.
            target.addSeparator();
            continue;
        }
        const QString caption = QString::fromStdString(item.caption);
        if (item.submenu != nullptr) {
            QMenu* submenu = target.addMenu(caption);
            Fill(*submenu, Items(item.submenu));
            submenu->setEnabled((item.state & MFS_GRAYED) != MFS_GRAYED);
            continue;
        }
        QAction* action = target.addAction(caption);
        action->setProperty(kCommandIdProperty, item.id);
        action->setEnabled((item.state & MFS_GRAYED) != MFS_GRAYED);
        // Only checked items are made checkable, so unchecked ones show no check box at all.
        if (item.state & MFS_CHECKED) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
    target.setSeparatorsCollapsible(true);
}

} // namespace

void FillPopup(QMenu& target, HMENU menu)
{
    std::vector<SItem> items = Items(menu);
    const SItem* only = nullptr;
    int shown = 0;
    for (const SItem& item : items) {
        if (!item.separator) {
            ++shown;
            only = &item;
        }
    }
    // For example, separator, product popup, separator counts one shown item with a submenu: the
    // title takes its caption and the popup's own items replace the list.
    if (shown == 1 && only->submenu != nullptr) {
        target.setTitle(QString::fromStdString(only->caption));
        items = Items(only->submenu);
    }
    Fill(target, items);
}

QAction* FindAction(QMenu& menu, const std::string& captionPath)
{
    // For "A/B", the top level is searched for "A" and the rest "B" goes to its submenu; a
    // matching caption without a submenu lets the search go on to later actions.
    const size_t slash = captionPath.find('/');
    const QString caption = QString::fromStdString(captionPath.substr(0, slash));
    for (QAction* action : menu.actions()) {
        if (action->isSeparator() || action->text() != caption)
            continue;
        if (slash == std::string::npos)
            return action;
        if (QMenu* submenu = action->menu())
            return FindAction(*submenu, captionPath.substr(slash + 1));
    }
    return nullptr;
}

} // namespace Qvt::Shell
