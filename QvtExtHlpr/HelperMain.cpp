// QvtExtHlpr, the helper server: serves ICoExtHlpr to the shell extension
// as a local server, from its event loop (inside modal dialogs too), and
// ends when its last client has gone and no work runs.
//
//   QvtExtHlpr -Embedding    serve (how a client starts it)
//   QvtExtHlpr /RegServer    register the class's LocalServer32
//   QvtExtHlpr /UnregServer  take the class's registration out again
//
// A test option: with QVT_EXTHLPR_ANSWERS naming a file, the passphrase
// prompts are answered from its lines, one each ("CANCEL" cancels); a line
// "CLOSE <name>" instead closes each modal window of that object name (the
// core's tools, its prompts) as soon as it shows, and adds the name as a
// line to that file's name + ".seen".
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Base/Win32Error.h"
#include "Platform/Com/Activation.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/LocalServer.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Win32/ModuleApi.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtExtHlpr/HelperCore.h"
#include "QvtExtHlpr/HelperObject.h"
#include "QvtExtHlpr/HelperWork.h"
#include "QvtExtHlpr/PassphraseDialog.h"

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

// The class's key with all below it; a class not registered is no failure.
int Unregister()
{
    const std::string key = "CLSID\\" + Com::GuidToString(CLSID_CoExtHlpr);
    const LONG deleted = RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
    return deleted == 0 || deleted == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? 0 : 1;
}

constexpr char kClosePrefix[] = "CLOSE ";

// The script's passphrase answers and the names of the windows to close.
void ReadScript(const char* file, std::vector<std::string>& answers, std::set<std::string>& closed)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(kClosePrefix))
            closed.insert(line.substr(sizeof kClosePrefix - 1));
        else
            answers.push_back(line);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "/RegServer" || arguments[0] == "-RegServer"))
        return Register();
    if (arguments.size() == 1 && (arguments[0] == "/UnregServer" || arguments[0] == "-UnregServer"))
        return Unregister();
    if (arguments.size() != 1 || arguments[0] != "-Embedding")
        return 2;
    const char* script = std::getenv("QVT_EXTHLPR_ANSWERS");
    std::set<std::string> closed;
    std::vector<std::string> answers;
    if (script)
        ReadScript(script, answers, closed);

    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Ui::AdoptApplication(&application);
    Core::OverrideDLLApplication(&application);
    Messages::BindMessagesToQt();

    CHelperCore core(&application);
    CHelperWork work;
    SHelperServices services{&core, &work};
    if (script)
        services.askNewPassphrase = ScriptedNewPassphrase(std::move(answers));
    SetHelperServices(services);
    RegisterCoExtHlprMarshaler();

    Com::CComPtr<IClassFactory> factory;
    DWORD cookie = 0;
    if (FAILED(CreateHelperFactory(factory.Out())) ||
        FAILED(CoRegisterClassObject(CLSID_CoExtHlpr, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie))) {
        // A folder another user made in its place: the user is told, not
        // left with a helper that never comes (the standard error has it
        // too).
        if (const std::string fault = Com::LocalServerFolderFault(); !fault.empty())
            Ui::MessageBox(nullptr, fault, "QvtExtHlpr", Ui::MB_OK | Ui::MB_ICONERROR);
        return 1;
    }

    // Ends once the last client has gone and no work runs; a server that
    // nobody reaches ends too. A client that connects as it decides is
    // served, or finds no server and starts a new one.
    const auto endWhenUnused = [&] {
        if (Com::LocalClientCount() == 0 && work.Idle() && Com::StopServingWhenUnused())
            application.quit();
    };
    Com::SetLocalClientGoneHandler(endWhenUnused);
    work.onIdle = endWhenUnused;
    QTimer::singleShot(30000, &application, endWhenUnused);

    QTimer closer;
    if (!closed.empty()) {
        const std::string seen = std::string(script) + ".seen";
        QObject::connect(&closer, &QTimer::timeout, [seen, &closed] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && closed.contains(modal->objectName().toStdString())) {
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
