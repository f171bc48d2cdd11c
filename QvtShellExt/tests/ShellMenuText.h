// A shell's context menu for the tests and qvtshellhost: made from a list
// of captions, and written as text (captions, ids, states, the checked
// bitmap's size, submenus indented).
#pragma once

#include <string>
#include <vector>

#include "Platform/Win32/MenuApi.h"

namespace Qvt::test {

// One string item per caption ("-" a separator), ids counting up from
// `firstId`, one per item.
inline Win32::HMENU MakeShellMenu(const std::vector<std::string>& captions, Win32::UINT firstId)
{
    using namespace Qvt::Win32;
    const HMENU menu = CreatePopupMenu();
    UINT id = firstId;
    for (const std::string& caption : captions) {
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
        info.fType = caption == "-" ? MFT_SEPARATOR : MFT_STRING;
        info.wID = id++;
        info.dwTypeData = const_cast<char*>(caption.c_str());
        InsertMenuItemA(menu, 0xFFFF, TRUE, &info);
    }
    return menu;
}

inline std::string MenuText(Win32::HMENU menu, const std::string& indent = "")
{
    using namespace Qvt::Win32;
    std::string text;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char caption[256] = {};
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_CHECKMARKS;
        info.dwTypeData = caption;
        info.cch = sizeof caption;
        GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info);
        if (info.fType & MFT_SEPARATOR) {
            text += indent + "----\n";
            continue;
        }
        text += indent + caption + " [" + std::to_string(info.wID) + "]";
        if ((info.fState & MFS_GRAYED) == MFS_GRAYED)
            text += " grayed";
        if (info.fState & MFS_CHECKED)
            text += " checked";
        LONG width = 0;
        LONG height = 0;
        if (info.hbmpChecked != nullptr && GetBitmapDimension(info.hbmpChecked, &width, &height))
            text += " bitmap " + std::to_string(width) + "x" + std::to_string(height);
        text += "\n";
        if (info.hSubMenu != nullptr)
            text += MenuText(info.hSubMenu, indent + "  ");
    }
    return text;
}

} // namespace Qvt::test
