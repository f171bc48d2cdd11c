// QvtExtHlpr, the helper server: serves ICoExtHlpr to the shell extension
// as a local server, from its event loop (inside modal dialogs too), and
// ends when its last client has gone and no work runs.
//
//   QvtExtHlpr -Embedding    serve (how a client starts it)
//   QvtExtHlpr /RegServer    register the class's LocalServer32
//
// A test option: with QVT_EXTHLPR_ANSWERS naming a file, the passphrase
// prompts are answered from it, one line each ("CANCEL" cancels), and every
// other modal window (the core's tools, its prompts) is closed as soon as
// it shows, its object name added as a line to that file's name + ".seen".
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "External/QvtExtHlpr/HelperCore.h"
#include "External/QvtExtHlpr/HelperObject.h"
#include "External/QvtExtHlpr/HelperWork.h"
#include "External/QvtExtHlpr/PassphraseDialog.h"
#include "Platform/Com/Activation.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/LocalServer.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Win32/ModuleApi.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/QvtCoreExports.h"

namespace {

using namespace Qvt;
using namespace Qvt::Win32;

// HKEY_CLASSES_ROOT "CLSID\{...}\LocalServer32" = this program's path.
int Register()
{
    char path[1024];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return 1;
    const std::string key = "CLSID\\" + Com::GuidToString(CLSID_CoExtHlpr) + "\\LocalServer32";
    HKEY opened = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) != 0)
        return 1;
    const LONG written =
        RegSetValueExA(opened, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), length + 1);
    RegCloseKey(opened);
    return written == 0 ? 0 : 1;
}

std::vector<std::string> ReadAnswers(const char* file)
{
    std::vector<std::string> answers;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        answers.push_back(line);
    return answers;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "/RegServer" || arguments[0] == "-RegServer"))
        return Register();
    if (arguments.size() != 1 || arguments[0] != "-Embedding")
        return 2;
    const char* answers = std::getenv("QVT_EXTHLPR_ANSWERS");
    if (answers)
        SetScriptedAnswers(ReadAnswers(answers));

    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Ui::AdoptApplication(&application);
    Core::OverrideDLLApplication(&application);
    Messages::BindMessagesToQt();

    CHelperCore core(&application);
    CHelperWork work;
    SetHelperServices({&core, &work});
    RegisterCoExtHlprMarshaler();

    Com::CComPtr<IClassFactory> factory;
    DWORD cookie = 0;
    if (FAILED(CreateHelperFactory(factory.Out())) ||
        FAILED(CoRegisterClassObject(CLSID_CoExtHlpr, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie)))
        return 1;

    // Ends once the last client has gone and no work runs; a server that
    // nobody reaches ends too.
    const auto endWhenUnused = [&] {
        if (Com::LocalClientCount() == 0 && work.Idle())
            application.quit();
    };
    Com::SetLocalClientGoneHandler(endWhenUnused);
    work.onIdle = endWhenUnused;
    QTimer::singleShot(30000, &application, endWhenUnused);

    QTimer closer;
    if (answers) {
        const std::string seen = std::string(answers) + ".seen";
        QObject::connect(&closer, &QTimer::timeout, [seen] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                std::ofstream(seen, std::ios::app) << modal->objectName().toStdString() << "\n";
                modal->close();
            }
        });
        closer.start(50);
    }

    QSocketNotifier calls(Com::LocalServerWakeFd(), QSocketNotifier::Read);
    QObject::connect(&calls, &QSocketNotifier::activated, [] { Com::ServeLocalClients(); });
    const int result = application.exec();
    CoRevokeClassObject(cookie);
    return result;
}
