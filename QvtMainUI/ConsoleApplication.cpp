#include "QvtMainUI/ConsoleApplication.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "Platform/Log/SystemLog.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Ui/EndSignals.h"
#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/UiApplication.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/SingleInstance.h"
#include "Shared/Cipher/CipherFactory.h"

namespace Qvt {
namespace {

constexpr int kModalCloseRetryMilliseconds = 50;

// An end signal ends the program as "退出(&X)" does: the dialogs that are
// open close first (as cancelled), innermost first, then the main form. A
// signal that comes while the console still starts closes the dialog it
// shows; the start then ends, or the form closes once the loop runs.
void EndConsole(const QPointer<TfrmMainUI>& form)
{
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        QTimer::singleShot(kModalCloseRetryMilliseconds, [form] { EndConsole(form); });
        return;
    }
    if (form)
        form->actWindowCloseExecute();
}

} // namespace

int WinMain(IConsoleCore& core, int argc, char** argv)
{
    QApplication application(argc, argv);
    // What fails inside the console, and why, goes to the system's log.
    Log::OpenSystemLog("QvtMainUI", Win32::StateRoot());
    return RunConsole(core, application);
}

int RunConsole(IConsoleCore& core, QApplication& application)
{
    // 1. The application, titled with the product word. Only the main
    // form's close ends it.
    QCoreApplication::setApplicationName(QString::fromLatin1(kProductTitle));
    QApplication::setQuitOnLastWindowClosed(false);
    Ui::AdoptApplication(&application);
    Messages::BindMessagesToQt();
    QPointer<TfrmMainUI> mainForm;
    const Ui::CEndSignals endSignals([&mainForm] { EndConsole(mainForm); });

    // 2. The core takes the application and makes its own skin form. The
    // console's own ciphers keep the proxy password protected.
    core.OverrideDLLApplication(&application);
    const bool madeCiphers = CCipherFactory::Instance() == nullptr && CCipherFactory::CreateInstance().IsntError();

    // 3. One console, unless the user allows more.
    Win32::HANDLE instanceMutex = nullptr;
    if (CheckSingleInstance(core, instanceMutex)) {
        // 4. What escapes is shown, and the program ends.
        Ui::RunGuarded([&] {
            std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
            if (form == nullptr)
                return;
            mainForm = form.get();
            form->show();
            QApplication::exec();
        });
    }
    // 5.
    ReleaseSingleInstance(core, instanceMutex);
    if (madeCiphers)
        CCipherFactory::DestroyInstance();
    return 0;
}

} // namespace Qvt
