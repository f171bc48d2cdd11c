/*
 * Keeps the picture, tool tip, menu and triggers in the object, and makes the QSystemTrayIcon on
 * the first Show only where the desktop really has a notification area. The system icon's
 * activations go through Click, as a test's clicks do. MinimizeApplication lists what it hides in
 * mHidden, and RestoreApplication empties that list. TTrayIconHelper saves both triggers, sets
 * them to None and puts them back when it goes.
 */
#include "Platform/Ui/TrayIcon.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <utility>

namespace Qvt::Ui {

namespace {

// When set, this replaces the desktop's answer for IsAvailable, but not for the check in Show that
// decides whether a system icon is made.
std::optional<bool> gAvailable; // a test's answer

} // namespace

CTrayIcon::CTrayIcon(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("tiTrayIcon"));
}

CTrayIcon::~CTrayIcon() = default;

bool CTrayIcon::IsAvailable()
{
    return gAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void CTrayIcon::OverrideAvailable(std::optional<bool> available)
{
    gAvailable = available;
}

void CTrayIcon::SetIcon(const QIcon& icon)
{
    mPicture = icon;
    if (mIcon)
        mIcon->setIcon(icon);
}

void CTrayIcon::SetToolTip(const QString& text)
{
    mToolTip = text;
    if (mIcon)
        mIcon->setToolTip(text);
}

void CTrayIcon::SetPopupMenu(QMenu* menu, std::function<void()> beforePopup)
{
    mMenu = menu;
    mBeforePopup = std::move(beforePopup);
}

void CTrayIcon::SetOnRestore(std::function<void()> restore)
{
    mRestore = std::move(restore);
}

bool CTrayIcon::Show()
{
    if (!IsAvailable())
        return false;
    // IsAvailable may be a test's true on a desktop without a notification area: then no system
    // icon is made, yet the icon still counts as shown, so Click works.
    if (!mIcon && QSystemTrayIcon::isSystemTrayAvailable()) {
        mIcon = std::make_unique<QSystemTrayIcon>(mPicture);
        mIcon->setToolTip(mToolTip);
        // The menu is opened here, not by the icon, so the triggers decide.
        QObject::connect(mIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::DoubleClick)
                Click(ETrayClick::DoubleClick);
            else if (why == QSystemTrayIcon::Context)
                Click(ETrayClick::RightButtonUp);
        });
    }
    if (mIcon)
        mIcon->show();
    mVisible = true;
    return true;
}

bool CTrayIcon::Hide()
{
    if (mIcon)
        mIcon->hide();
    mVisible = false;
    return true;
}

void CTrayIcon::MinimizeApplication()
{
    // Windows hidden before stay on the list: minimising again (the icon
    // put back on a new taskbar) must not forget them.
    const bool hide = IsAvailable();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            if (!mHidden.contains(window))
                mHidden.append(window);
            if (hide)
                window->hide();
            else
                window->setWindowState(window->windowState() | Qt::WindowMinimized);
        }
    }
}

void CTrayIcon::RestoreApplication()
{
    // The list is emptied first, so a later call does not restore these windows again; a destroyed
    // window reads as null and is skipped.
    for (const QPointer<QWidget>& window : std::exchange(mHidden, {}))
        if (window)
            BringToFront(*window);
}

void BringToFront(QWidget& window)
{
    // A maximised window comes back maximised.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

void CTrayIcon::Click(ETrayClick click)
{
    // Testing None first keeps a None click from matching a trigger that is itself set to None.
    if (!mVisible || click == ETrayClick::None)
        return;
    if (click == mRestoreTrigger) {
        if (mRestore)
            mRestore();
    } else if (click == mMenuTrigger && mMenu) {
        if (mBeforePopup)
            mBeforePopup();
        // Checked again: the hook may have destroyed the menu, which the QPointer then reads as
        // null.
        if (mMenu)
            mMenu->popup(QCursor::pos());
    }
}

TTrayIconHelper::TTrayIconHelper(CTrayIcon& icon)
    : mIcon(icon), mMenuTrigger(icon.MenuTrigger()), mRestoreTrigger(icon.RestoreTrigger())
{
    mIcon.SetMenuTrigger(ETrayClick::None);
    mIcon.SetRestoreTrigger(ETrayClick::None);
}

TTrayIconHelper::~TTrayIconHelper()
{
    mIcon.SetMenuTrigger(mMenuTrigger);
    mIcon.SetRestoreTrigger(mRestoreTrigger);
}

} // namespace Qvt::Ui
