/*
 * CenterOverMainWindow centres a window over the first shown, unminimised main window, or else on
 * the screen under the pointer, clamped into that screen's available area. CascadeSubmenus wires a
 * menu tree so that a submenu keeps going the way its opener went, rather than doubling back over
 * earlier menus; the wiring is done again each time a menu is about to show, so submenus added
 * later are covered too.
 */
#include "Platform/Ui/WindowPlacement.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QScreen>

#include <algorithm>

namespace Qvt::Ui {
namespace {

constexpr const char* kCascadeName = "qvtMenuCascade";

QRect ScreenArea(const QWidget& window, QPoint at)
{
    // The screen under `at`; failing that, the window's own screen, then the primary screen. An
    // empty rect when there is none.
    const QScreen* screen = QGuiApplication::screenAt(at);
    if (screen == nullptr)
        screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

// Lives as a child of one submenu and knows the menu that opens it; when
// the submenu shows on the same side of its opener as the opener's own
// opener (over the menus before it), it moves to the other side if the
// screen has room there.
class CMenuCascade final : public QObject {
public:
    CMenuCascade(QMenu* submenu, QMenu* opener) : QObject(submenu), mOpener(opener)
    {
        setObjectName(kCascadeName);
        submenu->installEventFilter(this);
    }

    static CMenuCascade* Of(const QMenu* menu)
    {
        return menu->findChild<CMenuCascade*>(kCascadeName, Qt::FindDirectChildrenOnly);
    }

    // Watches the submenus `menu` holds now.
    static void Wire(QMenu* menu)
    {
        for (QAction* action : menu->actions()) {
            QMenu* submenu = action->menu();
            // A submenu that already has a cascade keeps it, so wiring it again adds no second
            // filter.
            if (submenu == nullptr || Of(submenu) != nullptr)
                continue;
            new CMenuCascade(submenu, menu);
            QObject::connect(submenu, &QMenu::aboutToShow, submenu, [submenu] { Wire(submenu); });
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            Place(*static_cast<QMenu*>(watched));
        return false;
    }

private:
    void Place(QMenu& menu) const
    {
        const CMenuCascade* openerCascade = mOpener ? Of(mOpener) : nullptr;
        // The root carries no cascade, so a submenu of the root has no menu before its opener;
        // only menus two levels below the root are moved.
        const QMenu* first = openerCascade != nullptr ? openerCascade->mOpener.data() : nullptr;
        if (first == nullptr || !first->isVisible() || !mOpener->isVisible())
            return;
        const QRect before = first->geometry();
        const QRect opener = mOpener->geometry();
        const QRect shown = menu.geometry();
        // Example: menus at x 0–99, then 100–199, so the opener went right; a submenu shown at
        // −100–−1 went left, so it moves to x 200 if it fits there.
        const bool openerWentLeft = opener.center().x() < before.center().x();
        const bool wentLeft = shown.center().x() < opener.center().x();
        if (openerWentLeft == wentLeft)
            return;
        const QRect area = ScreenArea(menu, shown.topLeft());
        const int x = openerWentLeft ? opener.left() - shown.width() : opener.right() + 1;
        if (x >= area.left() && x + shown.width() - 1 <= area.right())
            menu.move(x, shown.top());
    }

    QPointer<QMenu> mOpener;
};

} // namespace

void CenterOverMainWindow(QWidget& window)
{
    const QWidget* main = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top != &window && qobject_cast<QMainWindow*>(top) != nullptr && top->isVisible() && !top->isMinimized()) {
            main = top;
            break;
        }
    }
    const QSize size = window.frameGeometry().size();
    const QRect area = ScreenArea(window, main != nullptr ? main->frameGeometry().center() : QCursor::pos());
    if (area.isEmpty())
        return;
    const QPoint centre = main != nullptr ? main->frameGeometry().center() : area.center();
    QPoint topLeft = centre - QPoint(size.width() / 2, size.height() / 2);
    // The upper bound is never below the left edge, so a window wider than the area sits at that
    // edge and std::clamp never gets a reversed range.
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - size.width() + 1)));
    topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - size.height() + 1)));
    window.move(topLeft);
}

void CascadeSubmenus(QMenu* root)
{
    // The property marks a root that is already wired, so a second call adds no second aboutToShow
    // connection.
    if (root == nullptr || root->property(kCascadeName).toBool())
        return;
    root->setProperty(kCascadeName, true);
    CMenuCascade::Wire(root);
    QObject::connect(root, &QMenu::aboutToShow, root, [root] { CMenuCascade::Wire(root); });
}

} // namespace Qvt::Ui
