// Closing the main form: a close request ends the program when the user's
// close action says so (or after "退出(&X)" and at the end of the session);
// otherwise the console goes to the tray, as it does when minimised, from
// where a double click, the tray menu or a second start brings it back.
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QWindowStateChangeEvent>

#include "Base/Win32Error.h"
#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/TrayIcon.h"
#include "Platform/Ui/UiExceptions.h"
#include "Platform/Ui/WindowPlacement.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "QvtMainUI/MainLayout.h"
#include "QvtMainUI/QvtMainForm.h"

namespace Qvt {

using namespace Win32;

namespace {

constexpr char kActionAfterCloseMainWin[] = "ActionAfterCloseMainWin";
constexpr char kReadOptionsFailed[] = "程序异常,读取设置错误";

} // namespace

void TfrmMainUI::ConnectClosing()
{
    const STrayMenu& tray = mControls.trayMenu;
    tiTrayIcon->SetOnRestore(Ui::Guarded([this] { mmiRestoreMainFormClick(); }));
    // The tray sits at the screen's edge: its submenus open towards the
    // screen and keep that way, never over the tray's own menu.
    Ui::CascadeSubmenus(tray.pmTrayPopupMenu);
    QObject::connect(tray.mmiRestoreMainForm, &QAction::triggered, this,
                     Ui::Guarded([this](bool) { mmiRestoreMainFormClick(); }));
    QAction* exit = Action("actWindowClose");
    exit->setStatusTip(QStringLiteral("退出主程序"));
    exit->setToolTip(QStringLiteral("退出主程序"));
    QObject::connect(exit, &QAction::triggered, this, Ui::Guarded([this](bool) { actWindowCloseExecute(); }));
}

void TfrmMainUI::LoadCloseAction()
{
    // The key is made when missing; one that cannot be is the user's to see.
    HKEY options = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kQvtOptionsKey, 0, nullptr, 0, KEY_READ, nullptr, &options, nullptr) !=
        ERROR_SUCCESS)
        throw Ui::Exception(kReadOptionsFailed);
    RegCloseKey(options);
    // 0 closes; any other value, or none, minimises to the tray.
    uint32_t action = 0;
    mCloseFlag = ReadOptionDword(kActionAfterCloseMainWin, action) == EOptionRead::Read && action == 0;
}

bool TfrmMainUI::FormCloseQuery()
{
    if (mCloseFlag)
        return true;
    MinimizeToTray();
    return false;
}

void TfrmMainUI::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    // The main form's close ends the program, and its icon goes with it.
    if (tiTrayIcon->IsVisible())
        tiTrayIcon->Hide();
    QCoreApplication::quit();
}

void TfrmMainUI::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    mLayout->WindowStateChanged(before);
    // Minimised is in the tray, where there is one. The window is hidden
    // once its state change is through.
    if (isMinimized() && !before.testFlag(Qt::WindowMinimized) && Ui::CTrayIcon::IsAvailable())
        QMetaObject::invokeMethod(this, Ui::Guarded([this] {
                                      if (isMinimized() && isVisible())
                                          MinimizeToTray();
                                  }),
                                  Qt::QueuedConnection);
}

void TfrmMainUI::actWindowCloseExecute()
{
    mCloseFlag = true;
    close();
}

void TfrmMainUI::MinimizeToTray()
{
    if (tiTrayIcon->IsVisible())
        tiTrayIcon->Hide();
    tiTrayIcon->MinimizeApplication();
    // Without a notification area the window stays minimised and no icon
    // shows.
    tiTrayIcon->Show();
}

void TfrmMainUI::RestoreFromTray()
{
    if (!tiTrayIcon->IsVisible())
        return;
    tiTrayIcon->Hide();
    tiTrayIcon->RestoreApplication();
}

void TfrmMainUI::mmiRestoreMainFormClick()
{
    RestoreFromTray();
}

} // namespace Qvt
