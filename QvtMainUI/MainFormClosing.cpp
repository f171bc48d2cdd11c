// Closing the main form: a close request ends the program when the user's
// close action says so (or after "退出(&X)" and at the end of the session);
// otherwise the console goes to the tray, from where a double click, the
// tray menu or a second start brings it back.
#include <QCloseEvent>
#include <QCoreApplication>

#include "Platform/Ui/TrayIcon.h"
#include "Platform/Ui/UiExceptions.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/Win32Error.h"
#include "QvtCoreDLL/UserOptions.h"
#include "QvtMainUI/QvtMainForm.h"

namespace Qvt {

using namespace Win32;

namespace {

constexpr char kActionAfterCloseMainWin[] = "ActionAfterCloseMainWin";
constexpr char kReadOptionsFailed[] = "程序异常,读取设置错误";

} // namespace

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
    // The main form's close ends the program.
    QCoreApplication::quit();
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
    tiTrayIcon->Show();
}

void TfrmMainUI::RestoreFromTray()
{
    if (!tiTrayIcon->IsVisible())
        return;
    tiTrayIcon->Hide();
    tiTrayIcon->RestoreApplication();
}

} // namespace Qvt
