/*
 * Adds scrolling to a QMenu through a CMenuScroller that lives as the menu's child and is found
 * again by object name, so a menu never gets a second one. On each aboutToShow, Arrange takes a
 * fresh snapshot of the menu's actions. When there are more than mShown, it wraps them in the two
 * arrow entries and hides everything outside [mFirst, mFirst + mShown). The scroller's event
 * filter turns arrow clicks, arrow hover, the wheel and the arrow keys into Scroll, which clamps
 * mFirst and shows the new range. The hover timer stops when the menu hides or the pointer leaves
 * it.
 */
#include "QvtMainUI/MenuScroller.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace Qvt {
namespace {

// ScrollerOf finds the scroller by this name, which keeps MakeScrollingMenu from adding a second
// one.
constexpr char kScrollerName[] = "qvtMenuScroller";
// While the pointer rests on an arrow the menu moves this often.
constexpr int kHoverScrollMs = 100;

class CMenuScroller final : public QObject {
public:
    // `shown` is raised to at least 1. The menu owns the scroller, and the scroller owns both
    // arrows, so they survive removeAction and are reused at every opening.
    CMenuScroller(QMenu* menu, int shown) : QObject(menu), mMenu(menu), mShown(std::max(shown, 1))
    {
        setObjectName(QString::fromLatin1(kScrollerName));
        mUp = new QAction(menu->style()->standardIcon(QStyle::SP_ArrowUp), QString(), this);
        mDown = new QAction(menu->style()->standardIcon(QStyle::SP_ArrowDown), QString(), this);
        mUp->setObjectName(QStringLiteral("mniScrollUp"));
        mDown->setObjectName(QStringLiteral("mniScrollDown"));
        mHover.setInterval(kHoverScrollMs);
        // While the pointer stays on an arrow, the timer scrolls one entry in mHoverStep's
        // direction every kHoverScrollMs.
        QObject::connect(&mHover, &QTimer::timeout, this, [this] { Scroll(mHoverStep); });
        QObject::connect(menu, &QMenu::aboutToShow, this, [this] { Arrange(); });
        QObject::connect(menu, &QMenu::aboutToHide, this, [this] { mHover.stop(); });
        menu->installEventFilter(this);
    }

    void Scroll(int steps)
    {
        if (!mScrolling)
            return;
        // Example: with 20 entries and 12 shown, mFirst stays within 0..8, so Scroll(1) at 8
        // changes nothing and returns early.
        const int first = std::clamp(mFirst + steps, 0, static_cast<int>(mEntries.size()) - mShown);
        if (first == mFirst)
            return;
        mFirst = first;
        ShowRange();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A menu that is not scrolling gets all its events untouched.
        if (watched != mMenu || !mScrolling)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            // An arrow scrolls; the menu neither closes nor triggers it.
            const int step = StepAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            if (step == 0)
                return false;
            // Only the press scrolls; release and double-click are consumed as well, so the menu
            // never treats the arrow as a chosen entry.
            if (event->type() == QEvent::MouseButtonPress)
                Scroll(step);
            return true;
        }
        case QEvent::MouseMove: {
            // The step is recomputed on every move; the timer is only started when idle, so moving
            // over the same arrow does not restart its interval.
            mHoverStep = StepAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            if (mHoverStep == 0)
                mHover.stop();
            else if (!mHover.isActive())
                mHover.start();
            return false;
        }
        case QEvent::Leave:
            mHover.stop();
            return false;
        case QEvent::Wheel: {
            const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
            // Each wheel event moves one entry whatever its delta (up for a positive delta), and
            // it is consumed even when the delta is 0.
            Scroll(delta > 0 ? -1 : delta < 0 ? 1 : 0);
            return true;
        }
        case QEvent::KeyPress:
            return KeyPressed(static_cast<QKeyEvent*>(event)->key());
        default:
            return false;
        }
    }

private:
    // Counts the entries again and shows the first of them.
    void Arrange()
    {
        // The arrows come out first, so the snapshot holds only the menu's own entries; they go
        // back in only when scrolling is needed.
        mMenu->removeAction(mUp);
        mMenu->removeAction(mDown);
        mEntries.clear();
        for (QAction* entry : mMenu->actions())
            mEntries.append(entry);
        mScrolling = mEntries.size() > mShown;
        mFirst = 0;
        // Entries hidden during an earlier, longer opening are shown again when everything now
        // fits.
        if (!mScrolling) {
            for (QAction* entry : mMenu->actions())
                entry->setVisible(true);
            return;
        }
        // The up arrow goes just before the first entry and the down arrow after the last one.
        mMenu->insertAction(mEntries.first(), mUp);
        mMenu->addAction(mDown);
        ShowRange();
    }

    void ShowRange()
    {
        // An entry deleted while the menu is open is passed over.
        for (int i = 0; i < mEntries.size(); ++i)
            if (mEntries[i] != nullptr)
                mEntries[i]->setVisible(i >= mFirst && i < mFirst + mShown);
        // Each arrow is enabled only while there is more to scroll in its direction.
        mUp->setEnabled(mFirst > 0);
        mDown->setEnabled(mFirst + mShown < mEntries.size());
    }

    // -1 over the upper arrow, 1 over the lower one, else 0.
    int StepAt(const QPoint& point) const
    {
        const QAction* at = mMenu->actionAt(point);
        return at == mUp ? -1 : at == mDown ? 1 : 0;
    }

    bool KeyPressed(int key)
    {
        QAction* active = mMenu->activeAction();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
            return active == mUp || active == mDown; // an arrow is never triggered
        const int index = active != nullptr ? static_cast<int>(mEntries.indexOf(active)) : -1;
        // Example: with 12 shown and mFirst 0, Down on index 11 scrolls to mFirst 1 and makes
        // index 12, the new last row, active. Up on index mFirst does the reverse.
        const bool pastLast = key == Qt::Key_Down && index == mFirst + mShown - 1 && mDown->isEnabled();
        const bool beforeFirst = key == Qt::Key_Up && index == mFirst && mUp->isEnabled();
        if (!pastLast && !beforeFirst)
            return false;
        Scroll(pastLast ? 1 : -1);
        mMenu->setActiveAction(mEntries[pastLast ? mFirst + mShown - 1 : mFirst]);
        return true;
    }

    QMenu* mMenu;
    int mShown;
    QAction* mUp;
    QAction* mDown;
    // The snapshot taken by Arrange; the pointers become null when an entry is deleted.
    QList<QPointer<QAction>> mEntries;
    bool mScrolling = false;
    // The index in mEntries of the first entry shown.
    int mFirst = 0;
    QTimer mHover;
    int mHoverStep = 0;
};

CMenuScroller* ScrollerOf(QMenu* menu)
{
    // Only direct children are searched, because a submenu's own scroller is its child, not this
    // menu's.
    return menu->findChild<CMenuScroller*>(QString::fromLatin1(kScrollerName), Qt::FindDirectChildrenOnly);
}

} // namespace

void MakeScrollingMenu(QMenu* menu, int shownEntries)
{
    // Calling this again for the same menu changes nothing, not even the shown count.
    if (ScrollerOf(menu) == nullptr)
        new CMenuScroller(menu, shownEntries);
}

void ScrollMenu(QMenu* menu, int steps)
{
    // A menu without a scroller is left as it is.
    if (CMenuScroller* scroller = ScrollerOf(menu))
        scroller->Scroll(steps);
}

} // namespace Qvt
