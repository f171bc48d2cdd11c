// The tray icon: the program's icon in the notification area, as the class
// library's sample tray-icon component gave it. While it is shown the
// application's windows are hidden; a click that matches the restore trigger
// brings them back, one that matches the menu trigger opens its menu. Where
// the desktop has no notification area (offscreen, CI) the icon keeps the
// same state without showing anything, and Click stands for the user's
// click, so programs and tests run the same way everywhere.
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
    // Puts the icon into the notification area; false when that failed.
    bool Show();
    // Takes it out; false when that failed.
    bool Hide();

    // Hides the application's shown windows; RestoreApplication shows them
    // again, raised.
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
    QList<QPointer<QWidget>> mHidden; // what MinimizeApplication hid
};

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
