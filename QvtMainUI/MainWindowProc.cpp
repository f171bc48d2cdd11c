// The console's window procedure: what the system and the system's other
// programs tell the main window. What it does not handle goes on to the
// form's own procedure.
#include "Base/QvtAssert.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/TrayIcon.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtMainUI/DeviceNotices.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/QvtMainForm.h"

namespace Qvt {

using namespace Win32;

LRESULT TfrmMainUI::MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    QVT_ASSERT(mOrgMainFormWinProc && "mOrgMainFormWinProc");
    try {
        // A living console answers a ping with 1. A ping ought to carry
        // nothing, but any program of the user may send one: it is answered
        // all the same.
        if (message == WM_QVT_PING)
            return 1;
        if (message == WM_DEVICECHANGE) {
            // A volume or a medium came or went.
            mDeviceTree->DeviceChanged(ReadDeviceNotice(wParam, lParam));
            return 0;
        }
        if (message == mQvtRegisterWindowMessage && message != 0) {
            OnRegisteredMessage(wParam, lParam);
            return 0;
        }
        if (message == mTaskbarCreatedMessage && message != 0) {
            // A new taskbar needs the icon again.
            if (tiTrayIcon->IsVisible())
                MinimizeToTray();
            return 0;
        }
        if (message == WM_QVT_RESTORE) {
            OnRestoreMessage();
            return 0;
        }
        if (message == WM_QUERYENDSESSION) {
            // The session may end: then so does the console.
            mCloseFlag = true;
            return 1;
        }
        if (message == WM_ENDSESSION) {
            // It ends (0: another program refused).
            if (wParam != 0) {
                mCloseFlag = true;
                close();
            }
            return 0;
        }
        if (message == WM_POWERBROADCAST) {
            if (wParam == PBT_APMRESUMESUSPEND || wParam == PBT_APMRESUMECRITICAL)
                ApplicationEventsActivate();
            return 1;
        }
    } catch (...) {
        Ui::ShowException(std::current_exception());
        return 0;
    }
    return mOrgMainFormWinProc(window, message, wParam, lParam);
}

void TfrmMainUI::BroadcastRegisteredMessage(WPARAM wParam, LPARAM lParam)
{
    constexpr UINT kAnswerTimeoutMs = 5000;
    QVT_ASSERT(mQvtRegisterWindowMessage != 0 && "mQvtRegisterWindowMessage");
    // The answers are not used: a window that does not answer in time only
    // delays the broadcast.
    SendMessageTimeoutA(HWND_BROADCAST, mQvtRegisterWindowMessage, wParam, lParam, SMTO_NORMAL, kAnswerTimeoutMs,
                        nullptr);
}

void TfrmMainUI::OnRestoreMessage()
{
    // A command that came from the tray shows its dialog: the window stays
    // where it is until the command ends.
    if (tiTrayIcon->RestoreTrigger() == Ui::ETrayClick::None)
        return;
    if (tiTrayIcon->IsVisible()) {
        RestoreFromTray();
    } else if (!Ui::CTrayIcon::IsAvailable()) {
        // Without a notification area the window was only minimised, or is
        // behind others: it comes to the front.
        tiTrayIcon->RestoreApplication();
        Ui::BringToFront(*this);
    }
}

void TfrmMainUI::OnRegisteredMessage(WPARAM notice, LPARAM lParam)
{
    switch (notice) {
    case QVT_NOTIFY_OPTIONS_CHANGED:
        LoadCloseAction();
        break;
    case QVT_NOTIFY_SKIN_CHANGED:
        // The skin form applies the skin itself; the menu shows it.
        CheckSkinMenuItem(static_cast<int32_t>(lParam));
        break;
    case QVT_NOTIFY_IMAGE_LIST_CHANGED:
        // Another program changed the image database.
        if (mImageList != nullptr)
            mImageList->ReloadImageList();
        break;
    default:
        break;
    }
}

} // namespace Qvt
