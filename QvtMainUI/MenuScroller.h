// A menu that shows at most twelve of its entries at a time and scrolls
// through the rest, as the console's device menus do where a QMenu would
// grow past them. Every entry stays the menu's own QAction; those outside
// the shown range are hidden. With more entries than fit, an arrow entry
// above and below scrolls by one: pointed at (repeating while the pointer
// stays), clicked, or with the wheel; the arrow keys scroll past the first
// and the last shown entry. The entries are counted each time the menu
// opens, so a menu rebuilt before it opens scrolls as it is then.
#pragma once

class QMenu;

namespace Qvt {

inline constexpr int kMenuShownEntries = 12;

// Makes `menu` scroll (once per menu; the scroller lives as its child).
void MakeScrollingMenu(QMenu* menu, int shownEntries = kMenuShownEntries);

// Scrolls a scrolling menu by `steps` entries (negative: up) as far as it
// goes; nothing for a menu that does not scroll or shows all its entries.
void ScrollMenu(QMenu* menu, int steps);

} // namespace Qvt
