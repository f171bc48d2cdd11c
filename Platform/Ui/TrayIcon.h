// The tray icon: the program's icon in the notification area, as the class
// library's sample tray-icon component gave it. While it is shown the
// application's windows are hidden; a click that matches the restore trigger
// brings them back, one that matches the menu trigger opens its menu. Where
// the desktop has no notification area (offscreen, many desktops) nothing
// may hide behind an icon that cannot be seen: the icon is not shown and
// minimising the application minimises its windows, which stay reachable.
// Click stands for the user's click, and tests may stand a notification
// area in, so that programs and tests run the same way everywhere.
//
// TTrayIconHelper switches both triggers off for a scope: commands that show
// a modal dialog run under one, so that the tray starts no second command
// meanwhile.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace Qvt::Ui {

// What the user does with the icon.
enum class ETrayClick {
    None, // a trigger set to None matches no click
    DoubleClick,
    RightButtonUp,
};

class CTrayIcon final : public QObject {
public:
    explicit CTrayIcon(QObject* parent = nullptr);
    ~CTrayIcon() override;

    // Whether the desktop has a notification area that shows the icon.
    static bool IsAvailable();
    // A test's notification area: true stands one in (the icon then keeps
    // its state without showing anything where the desktop has none), false
    // takes it away; none gives the desktop's answer again.
    static void OverrideAvailable(std::optional<bool> available);

    void SetIcon(const QIcon& icon);
    void SetToolTip(const QString& text);
    // Opened at the pointer when a click matches the menu trigger; the hook
    // runs first, so the menu can be filled.
    void SetPopupMenu(QMenu* menu, std::function<void()> beforePopup = {});
    // Runs when a click matches the restore trigger.
    void SetOnRestore(std::function<void()> restore);

    ETrayClick MenuTrigger() const { return mMenuTrigger; }
    void SetMenuTrigger(ETrayClick click) { mMenuTrigger = click; }
    ETrayClick RestoreTrigger() const { return mRestoreTrigger; }
    void SetRestoreTrigger(ETrayClick click) { mRestoreTrigger = click; }

    bool IsVisible() const { return mVisible; }
    // Puts the icon into the notification area; false when that failed or
    // there is none (the icon stays hidden).
    bool Show();
    // Takes it out; false when that failed.
    bool Hide();

    // Hides the application's shown windows (minimises them without a
    // notification area); RestoreApplication shows them again, raised and
    // active, in the state they had.
    void MinimizeApplication();
    void RestoreApplication();

    // A click on the icon: restores or opens the menu by the triggers.
    void Click(ETrayClick click);

private:
    std::unique_ptr<QSystemTrayIcon> mIcon; // null without a notification area
    QIcon mPicture;
    QString mToolTip;
    QPointer<QMenu> mMenu;
    std::function<void()> mBeforePopup;
    std::function<void()> mRestore;
    ETrayClick mMenuTrigger = ETrayClick::RightButtonUp;
    ETrayClick mRestoreTrigger = ETrayClick::DoubleClick;
    bool mVisible = false;
    QList<QPointer<QWidget>> mHidden; // what MinimizeApplication hid or minimised
};

// Shows `window` out of its minimised or hidden state (a maximised one stays
// maximised), raised and active.
void BringToFront(QWidget& window);

class TTrayIconHelper {
public:
    explicit TTrayIconHelper(CTrayIcon& icon);
    ~TTrayIconHelper();
    TTrayIconHelper(const TTrayIconHelper&) = delete;
    TTrayIconHelper& operator=(const TTrayIconHelper&) = delete;

private:
    CTrayIcon& mIcon;
    ETrayClick mMenuTrigger;
    ETrayClick mRestoreTrigger;
};

} // namespace Qvt::Ui
