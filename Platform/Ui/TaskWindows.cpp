/*
 * Enables again the windows DisableTaskWindows disabled, which it keeps as guarded pointers so
 * that any destroyed since are skipped, and clears the list so a second Enable or the destructor
 * does nothing.
 */
#include "Platform/Ui/TaskWindows.h"

#include <QApplication>
#include <QThread>

namespace Qvt::Ui {

void CTaskWindowList::Enable()
{
    for (const QPointer<QWidget>& window : mWindows) {
        if (window)
            window->setEnabled(true);
    }
    mWindows.clear();
}

CTaskWindowList DisableTaskWindows()
{
    CTaskWindowList list;
    // Widgets may be touched only on the UI thread; anywhere else the list stays empty.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return list;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isEnabled()) {
            window->setEnabled(false);
            list.mWindows.emplace_back(window);
        }
    }
    return list;
}

} // namespace Qvt::Ui
