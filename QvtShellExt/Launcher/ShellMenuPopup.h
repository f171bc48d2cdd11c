// A shell menu (Platform/Win32/MenuApi.h) that context-menu handlers filled,
// shown as a popup of this desktop: each item becomes an action with the
// item's command id, caption (its "&" marks the mnemonic, as in Qt), state
// and submenu.
#pragma once

#include <QMenu>

#include <string>

#include "Platform/Win32/MenuApi.h"

namespace Qvt::Shell {

// The command id an action of a converted menu stands for.
inline constexpr char kCommandIdProperty[] = "qvtCommandId";

// Fills `target` from `menu`. When the handlers added exactly one item with
// a submenu (the product's popup), that submenu's items are shown in its
// place: the launcher already is the product's entry.
void FillPopup(QMenu& target, Win32::HMENU menu);

// The action of the caption path "A/B/C" (captions as the menu has them),
// or null.
QAction* FindAction(QMenu& menu, const std::string& captionPath);

} // namespace Qvt::Shell
