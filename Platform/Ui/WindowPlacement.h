// Where windows and menus appear. A tool window the console opens (the
// image builder, the help window) appears over the console, or centred on
// the screen when no console window is showing, as the class library's
// "centre on the main form" placed it; never in the screen's corner where
// a bare top-level widget lands. Menus cascade as the system's menus do:
// a submenu opens on the far side of the menu that opened it, continuing
// the way that menu went, so it never covers the menus before it.
#pragma once

class QMenu;
class QWidget;

namespace Qvt::Ui {

// Centres `window` (sized already) over the application's visible main
// window other than itself, else on its screen, kept inside the screen's
// free area. Call before the window is first shown.
void CenterOverMainWindow(QWidget& window);

// Makes every submenu below `root` (now and as menus are rebuilt) open
// away from the menus before it. Once per root menu.
void CascadeSubmenus(QMenu* root);

} // namespace Qvt::Ui
