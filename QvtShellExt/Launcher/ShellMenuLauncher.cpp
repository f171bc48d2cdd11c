// qvtshellmenu: the shell extension's own menu for a selection of files and
// folders on a freedesktop desktop, as Explorer showed it on a right click.
// A file manager's action (a desktop entry's %F, a KDE service menu, a
// Nautilus script, a Thunar custom action) starts it with the selected
// paths as arguments; it finds the selection's context-menu handlers in the
// registry as the shell does, lets them fill a menu, shows that menu at the
// pointer and has the chosen command run by its handler. Paths only ever
// travel as arguments: nothing of them reaches a shell.
//
// A system not yet registered is registered first: the extension's module
// beside this program (DllRegisterServer) and the helper server beside it.
// "--register" does so at once, and "--unregister" takes both out again
// (DllUnregisterServer, the helper's /UnregServer), as their uninstaller
// did. What the extension does and why anything failed goes to its log,
// "QvtShellExt" (the journal, else log/ in the state root).
//
//   qvtshellmenu PATH...
//   qvtshellmenu --register | --unregister
//
// For tests, QVT_SHELLMENU_SCRIPT names a file of lines run once the menu
// shows: "grab FILE" saves a picture of the menu, "choose A/B" chooses the
// item of that caption path, "cancel" closes the menu, "accept" accepts each
// file dialog the command shows as it stands, "boxes FILE" appends the text
// of each message box that shows to FILE (a line "--" after each) and
// answers it with its default button, "print FILE" writes the menu's
// captions into FILE, a level's items indented below it.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/Guid.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Posix/Files.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Win32/MenuApi.h"
#include "Platform/Win32/ModuleApi.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtShellExt/Launcher/ShellMenuPopup.h"
#include "QvtShellExt/Launcher/ShellSite.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"

namespace {

namespace fs = std::filesystem;
using namespace Qvt;
using namespace Qvt::Win32;
using Com::CComPtr;

// Command ids the handlers may use.
constexpr UINT kFirstCommand = 1;
constexpr UINT kLastCommand = 0x7FFF;

// One handler and the ids it took.
struct SHandler {
    CComPtr<IContextMenu> menu;
    UINT first = 0;
    UINT count = 0;
};

fs::path ProgramFolder()
{
    std::string self;
    if (Posix::ProgramPath(self) != 0)
        return {};
    return fs::path(self).parent_path();
}

// The selection in Windows form (UTF-8 text); false (with the path) for one
// that has none or is not there.
bool WindowsPaths(int argc, char** argv, std::vector<std::string>& paths, std::string& refused)
{
    for (int i = 1; i < argc; ++i) {
        std::error_code ignored;
        const fs::path path = fs::absolute(argv[i], ignored).lexically_normal();
        std::string stored;
        std::string windows;
        if (!fs::exists(path, ignored) || Text::WindowsPathFromHost(path.string(), stored).IsError() ||
            Text::Utf8FromCp936(stored, windows).IsError()) {
            refused = argv[i];
            return false;
        }
        // A folder's trailing separator would name an empty last part.
        if (windows.size() > 3 && windows.back() == '\\')
            windows.pop_back();
        paths.push_back(windows);
    }
    return true;
}

bool HelperRegistered()
{
    const std::string key = "CLSID\\" + Com::GuidToString(CLSID_CoExtHlpr) + "\\LocalServer32";
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != 0)
        return false;
    RegCloseKey(opened);
    return true;
}

// The entry point `name` of the extension's module beside this program:
// its answer, or E_FAIL when the module or the entry is missing.
HRESULT CallModule(const fs::path& folder, const char* name)
{
    std::string module;
    if (Text::WindowsPathFromHost((folder / "libQvtShellExt.so").string(), module).IsError())
        return E_FAIL;
    const HMODULE loaded = LoadLibraryA(module.c_str());
    if (loaded == nullptr)
        return E_FAIL;
    using Entry = HRESULT (*)();
    const auto entry = reinterpret_cast<Entry>(GetProcAddress(loaded, name));
    return entry != nullptr ? entry() : E_FAIL;
}

// The extension's module and the helper server beside this program,
// registered as their installer would.
void RegisterSystem(const fs::path& folder)
{
    CallModule(folder, "DllRegisterServer");
    if (!HelperRegistered())
        QProcess::execute(QString::fromStdString((folder / "QvtExtHlpr").string()), {QStringLiteral("/RegServer")});
}

// "--register" and "--unregister": both pieces, whatever the other did.
int ChangeRegistration(const fs::path& folder, bool doRegister)
{
    const HRESULT module = CallModule(folder, doRegister ? "DllRegisterServer" : "DllUnregisterServer");
    const int helper = QProcess::execute(QString::fromStdString((folder / "QvtExtHlpr").string()),
                                         {QString::fromLatin1(doRegister ? "/RegServer" : "/UnregServer")});
    if (FAILED(module) || helper != 0) {
        std::fprintf(stderr, "qvtshellmenu: %s failed (the extension 0x%08X, the helper server %d); see %s\n",
                     doRegister ? "registering" : "unregistering", static_cast<unsigned>(module), helper,
                     Log::SystemLogPlace().c_str());
        return 1;
    }
    std::printf("qvtshellmenu: the shell extension is %s\n", doRegister ? "registered" : "unregistered");
    return 0;
}

// Each message box that shows from now on: its text appended to `file`,
// then its default button pressed.
void RecordMessageBoxes(const std::string& file)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [file] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box == nullptr || !box->isVisible())
                continue;
            std::ofstream(file, std::ios::app) << box->text().toStdString() << "\n--\n";
            if (QPushButton* button = box->defaultButton())
                button->click();
            else
                box->reject();
        }
    });
    timer->start(50);
}

// Each file dialog that shows from now on is accepted with what it proposes.
void AcceptFileDialogs()
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog != nullptr && dialog->isVisible())
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
    });
    timer->start(50);
}

void PrintMenu(QMenu& menu, const std::string& indent, std::ofstream& out)
{
    for (QAction* action : menu.actions()) {
        if (action->isSeparator())
            continue;
        out << indent << action->text().toStdString() << (action->isEnabled() ? "" : " (disabled)") << "\n";
        if (QMenu* submenu = action->menu())
            PrintMenu(*submenu, indent + "  ", out);
    }
}

// The script of a test, run once the menu shows: the id chosen, or nothing.
std::optional<UINT> RunScript(QMenu& popup, const char* scriptPath)
{
    std::optional<UINT> chosen;
    std::ifstream script(scriptPath);
    for (std::string line; std::getline(script, line);) {
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "grab") {
            popup.grab().save(QString::fromStdString(rest));
        } else if (word == "choose") {
            QAction* action = Shell::FindAction(popup, rest);
            if (action == nullptr || !action->isEnabled()) {
                std::fprintf(stderr, "qvtshellmenu: no item %s to choose\n", rest.c_str());
                break;
            }
            chosen = action->property(Shell::kCommandIdProperty).toUInt();
            break;
        } else if (word == "cancel") {
            break;
        } else if (word == "accept") {
            AcceptFileDialogs();
        } else if (word == "boxes") {
            RecordMessageBoxes(rest);
        } else if (word == "print") {
            std::ofstream out(rest);
            PrintMenu(popup, "", out);
        }
    }
    popup.close();
    return chosen;
}

// Shows the menu at the pointer; the id chosen, or nothing.
std::optional<UINT> ShowPopup(QMenu& popup)
{
    if (const char* script = std::getenv("QVT_SHELLMENU_SCRIPT")) {
        popup.popup(QCursor::pos());
        QApplication::processEvents();
        return RunScript(popup, script);
    }
    QAction* action = popup.exec(QCursor::pos());
    if (action == nullptr)
        return std::nullopt;
    return action->property(Shell::kCommandIdProperty).toUInt();
}

int Run(int argc, char** argv)
{
    // The extension's log: where it says what failed (the module writes it).
    Log::OpenSystemLog("QvtShellExt", StateRoot());
    if (argc == 2 && (std::string_view(argv[1]) == "--register" || std::string_view(argv[1]) == "--unregister"))
        return ChangeRegistration(ProgramFolder(), std::string_view(argv[1]) == "--register");
    std::vector<std::string> paths;
    std::string refused;
    if (!WindowsPaths(argc, argv, paths, refused)) {
        std::fprintf(stderr, "qvtshellmenu: %s is not there or has no Windows form\n", refused.c_str());
        return 1;
    }
    if (paths.empty())
        return 0;
    std::vector<std::pair<std::string, std::string>> found = Shell::FindContextMenuHandlers(paths);
    if (found.empty() || !HelperRegistered()) {
        RegisterSystem(ProgramFolder());
        found = Shell::FindContextMenuHandlers(paths);
    }

    // Each handler fills the one menu after the ones before it.
    const HMENU shellMenu = CreatePopupMenu();
    std::vector<SHandler> handlers;
    UINT next = kFirstCommand;
    for (const auto& [clsid, owner] : found) {
        SHandler handler;
        HRESULT initialized = E_FAIL;
        const HRESULT made = Shell::MakeContextMenuHandler(clsid, paths, false, handler.menu, initialized);
        if (FAILED(made) || FAILED(initialized))
            continue;
        const HRESULT used =
            handler.menu->QueryContextMenu(shellMenu, static_cast<UINT>(GetMenuItemCount(shellMenu)), next,
                                           kLastCommand, CMF_NORMAL);
        if (FAILED(used) || used == 0)
            continue;
        handler.first = next;
        handler.count = static_cast<UINT>(used & 0xFFFF);
        next += handler.count;
        handlers.push_back(std::move(handler));
    }

    QMenu popup;
    Shell::FillPopup(popup, shellMenu);
    const std::optional<UINT> chosen = popup.actions().isEmpty() ? std::nullopt : ShowPopup(popup);
    DestroyMenu(shellMenu);
    if (!chosen)
        return 0;
    for (SHandler& handler : handlers) {
        if (*chosen < handler.first || *chosen >= handler.first + handler.count)
            continue;
        CMINVOKECOMMANDINFO invoke{};
        invoke.cbSize = sizeof invoke;
        invoke.lpVerb = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(*chosen - handler.first));
        invoke.nShow = 1; // SW_SHOWNORMAL
        return SUCCEEDED(handler.menu->InvokeCommand(&invoke)) ? 0 : 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The program ends when its command has run: not when the menu or a
    // dialog closes and no window shows for a moment, which would close the
    // message box that follows at once.
    QApplication::setQuitOnLastWindowClosed(false);
    Ui::AdoptApplication(&app);
    int result = 0;
    QTimer::singleShot(0, [&] {
        result = Run(argc, argv);
        app.quit();
    });
    app.exec();
    return result;
}
