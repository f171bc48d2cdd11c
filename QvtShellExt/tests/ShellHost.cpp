// qvtshellhost: uses the shell extension as a shell would, for tests and
// for looking at its menus by hand. It loads the module named, registers it
// when asked, finds the context-menu handlers of the selection and makes
// each with the selection as the shell does (ShellSite.h, shared with the
// menu launcher), lets it fill a scripted shell menu, and
// prints the menu as text, the help text of each id, and what the chosen
// commands did. Actions go to a scripted helper inside this program, which
// prints each call and completes it at once, or with --real-helper to the
// helper server that the registry names.
//
//   qvtshellhost [options] PATH...      (Windows-form paths)
//     --module FILE      the module's Linux path (registered unless --no-register)
//     --menu "A|-|B"     the shell's items before the handler runs ("-" a separator)
//     --index N --first N --last N --flags N
//     --invoke N         invokes id offset N (repeatable); --verb TEXT invokes a verb text
//     --choose FILE|--cancel   answers a file dialog with a Linux path, or cancels it
//     --yes              answers a message box Yes (else No)
//     --real-helper      leaves the helper server to the registry
//     --wide             the drop list in UTF-16
//     --unregister       unregisters the module at the end
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Platform/Com/Activation.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/ShellExtInterfaces.h"
#include "Platform/Messages/MessageTypes.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Win32/ModuleApi.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtShellExt/Launcher/ShellSite.h"
#include "QvtShellExt/tests/ShellMenuText.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"
#include "Shared/Image/ImageKinds.h"

namespace {

using namespace Qvt;
using namespace Qvt::Win32;
using Com::CComPtr;

std::string Utf8(BSTR text)
{
    std::string utf8;
    Com::Utf8FromUtf16(text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view(), utf8);
    return utf8;
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The helper server as a script: image types by extension, every action
// printed and completed at once with success.
class CScriptedHelper final : public Com::CObject<Com::DispatchSlots<ICoExtHlpr>> {
public:
    explicit CScriptedHelper(IUnknown* outer) : CObject(outer) {}

    HRESULT QueryImageType(BSTR path, LONG* type, LONG* code) override
    {
        std::string extension = Utf8(path);
        extension = extension.substr(extension.find_last_of('.') == std::string::npos ? extension.size()
                                                                                        : extension.find_last_of('.'));
        for (char& c : extension)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        *type = static_cast<LONG>(extension == ".ISO" ? FILE_CDROM_IMAGE_TYPE : FILE_DISK_IMAGE_TYPE);
        *code = extension == ".ISO" || extension == ".QVT" ? 0 : -99901;
        return S_OK;
    }
    HRESULT MountImage(DWORD unit, BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Done("MountImage unit=" + Hex(unit) + " path=" + Utf8(path), pair, window, record);
    }
    HRESULT UnmountImage(DWORD unit, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Done("UnmountImage unit=" + Hex(unit), pair, window, record);
    }
    HRESULT EjectTray(DWORD unit, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Done("EjectTray unit=" + Hex(unit), pair, window, record);
    }
    HRESULT InsertTray(DWORD unit, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Done("InsertTray unit=" + Hex(unit), pair, window, record);
    }
    HRESULT CreateArchive(DWORD*, BSTR, CErrorState*) override { return E_NOTIMPL; }
    HRESULT AddArchiveMember(DWORD, BSTR, BSTR, DWORD, DWORD, CErrorState*) override { return E_NOTIMPL; }
    HRESULT BuildArchive(DWORD, BSTR, BYTE, CErrorState*, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT FreeArchive(DWORD, CErrorState*) override { return E_NOTIMPL; }
    HRESULT WipeImage(BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Done("WipeImage path=" + Utf8(path), pair, window, record);
    }
    HRESULT RepairImage(BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Done("RepairImage path=" + Utf8(path), pair, window, record);
    }
    HRESULT GetPassphrase(LONG, BSTR*, LONG, CErrorState*, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT ShowWaitMessage(LONG, BSTR, CErrorState*, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT Unused() override { return E_NOTIMPL; }
    HRESULT Ping() override { return S_OK; }

private:
    static HRESULT Done(const std::string& call, CErrorState* pair, DWORD window, DWORD record)
    {
        std::printf("helper: %s\n", call.c_str());
        *pair = {};
        PostMessageA(ULongToHwnd(window), WM_QVT_HELPER_DONE, 0, static_cast<LPARAM>(record));
        return S_OK;
    }
};

struct SOptions {
    std::string module;
    bool doRegister = true;
    bool unregister = false;
    std::vector<std::string> menu;
    UINT index = 0;
    UINT first = 1;
    UINT last = 0x7FFF;
    UINT flags = CMF_NORMAL;
    std::vector<UINT> invoke;
    std::string verb;
    std::string choose;
    bool cancel = false;
    bool yes = false;
    bool realHelper = false;
    bool wide = false;
    std::vector<std::string> paths;
};

bool Parse(int argc, char** argv, SOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--module")
            options.module = value();
        else if (arg == "--no-register")
            options.doRegister = false;
        else if (arg == "--unregister")
            options.unregister = true;
        else if (arg == "--menu") {
            const std::string items = value();
            for (size_t at = 0; at <= items.size();) {
                const size_t bar = std::min(items.find('|', at), items.size());
                options.menu.push_back(items.substr(at, bar - at));
                at = bar + 1;
            }
        } else if (arg == "--index")
            options.index = static_cast<UINT>(std::stoul(value(), nullptr, 0));
        else if (arg == "--first")
            options.first = static_cast<UINT>(std::stoul(value(), nullptr, 0));
        else if (arg == "--last")
            options.last = static_cast<UINT>(std::stoul(value(), nullptr, 0));
        else if (arg == "--flags")
            options.flags = static_cast<UINT>(std::stoul(value(), nullptr, 0));
        else if (arg == "--invoke")
            options.invoke.push_back(static_cast<UINT>(std::stoul(value(), nullptr, 0)));
        else if (arg == "--verb")
            options.verb = value();
        else if (arg == "--choose")
            options.choose = value();
        else if (arg == "--cancel")
            options.cancel = true;
        else if (arg == "--yes")
            options.yes = true;
        else if (arg == "--real-helper")
            options.realHelper = true;
        else if (arg == "--wide")
            options.wide = true;
        else if (arg.starts_with("--"))
            return false;
        else
            options.paths.push_back(arg);
    }
    return !options.module.empty();
}

// Answers a file dialog when it shows (printed with the name it proposes):
// picks the file, or cancels; and a message box (printed with its text, one
// line): Yes, or No, or its default button when it has neither.
void AnswerDialogs(const SOptions& options)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [choose = options.choose, cancel = options.cancel, yes = options.yes] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(window); box != nullptr && box->isVisible()) {
                const QString text = box->text().replace(QLatin1Char('\n'), QLatin1Char(' '));
                std::printf("message: %s\n", text.toStdString().c_str());
                const QString answer = yes ? QStringLiteral("btnYes") : QStringLiteral("btnNo");
                QPushButton* button = box->findChild<QPushButton*>(answer);
                if (button == nullptr)
                    button = box->defaultButton();
                if (button != nullptr)
                    button->click();
                continue;
            }
            auto* dialog = qobject_cast<QFileDialog*>(window);
            if (dialog == nullptr || !dialog->isVisible())
                continue;
            const auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            const std::string proposed =
                name != nullptr && !name->text().isEmpty() ? " " + name->text().toStdString() : "";
            std::printf("dialog: %s%s\n", dialog->objectName().toStdString().c_str(), proposed.c_str());
            if (cancel || choose.empty()) {
                dialog->reject();
            } else {
                dialog->selectFile(QString::fromStdString(choose));
                QMetaObject::invokeMethod(dialog, "accept");
            }
        }
    });
    timer->start(20);
}

int Run(const SOptions& options)
{
    const HMODULE module = LoadLibraryA([&] {
        std::string stored;
        IgnoreError(Text::WindowsPathFromHost(options.module, stored),
                    "an empty path fails the load below, which is reported");
        return stored;
    }().c_str());
    if (module == nullptr) {
        std::printf("module: not loaded\n");
        return 2;
    }
    using Entry = HRESULT (*)();
    const auto registerServer = reinterpret_cast<Entry>(GetProcAddress(module, "DllRegisterServer"));
    const auto unregisterServer = reinterpret_cast<Entry>(GetProcAddress(module, "DllUnregisterServer"));
    const auto canUnload = reinterpret_cast<Entry>(GetProcAddress(module, "DllCanUnloadNow"));
    if (options.doRegister)
        std::printf("register: %s\n", Hex(static_cast<uint32_t>(registerServer())).c_str());

    CComPtr<IClassFactory> helperFactory;
    DWORD cookie = 0;
    if (!options.realHelper) {
        Com::CreateObject<Com::CClassFactory<CScriptedHelper>>(nullptr, IID_IClassFactory, helperFactory.OutVoid());
        CoRegisterClassObject(CLSID_CoExtHlpr, helperFactory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &cookie);
    }

    for (const auto& [clsidText, owner] : Shell::FindContextMenuHandlers(options.paths)) {
        std::printf("handler: %s from %s\n", clsidText.c_str(), owner.c_str());
        CComPtr<IContextMenu> menu;
        HRESULT initialized = E_FAIL;
        if (FAILED(Shell::MakeContextMenuHandler(clsidText, options.paths, options.wide, menu, initialized))) {
            std::printf("handler: not made\n");
            continue;
        }
        std::printf("initialize: %s\n", Hex(static_cast<uint32_t>(initialized)).c_str());
        const HMENU shell = test::MakeShellMenu(options.menu, 0x7000);
        const HRESULT used = menu->QueryContextMenu(shell, options.index, options.first, options.last, options.flags);
        std::printf("query: %s\n", Hex(static_cast<uint32_t>(used)).c_str());
        std::printf("%s", test::MenuText(shell, "  ").c_str());
        for (UINT offset = 0; SUCCEEDED(used) && offset < static_cast<UINT>(used); ++offset) {
            char16_t help[128] = {};
            if (menu->GetCommandString(offset, GCS_HELPTEXTW, nullptr, reinterpret_cast<LPSTR>(help), 128) == S_OK) {
                std::string utf8;
                Com::Utf8FromUtf16(help, utf8);
                std::printf("help %u: %s\n", offset, utf8.c_str());
            }
        }
        CMINVOKECOMMANDINFO invoke{};
        invoke.cbSize = sizeof invoke;
        if (!options.verb.empty()) {
            invoke.lpVerb = options.verb.c_str();
            std::printf("invoke %s: %s\n", options.verb.c_str(),
                        Hex(static_cast<uint32_t>(menu->InvokeCommand(&invoke))).c_str());
        }
        for (const UINT offset : options.invoke) {
            invoke.lpVerb = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(offset));
            std::printf("invoke %u: %s\n", offset, Hex(static_cast<uint32_t>(menu->InvokeCommand(&invoke))).c_str());
        }
        DestroyMenu(shell);
    }
    std::printf("unload: %s\n", canUnload() == S_OK ? "S_OK" : "S_FALSE");
    if (options.unregister)
        std::printf("unregister: %s\n", Hex(static_cast<uint32_t>(unregisterServer())).c_str());
    if (cookie != 0)
        CoRevokeClassObject(cookie);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    SOptions options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: qvtshellhost --module FILE [options] PATH...\n");
        return 64;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QApplication app(argc, argv);
    // As the shell, it ends when its calls are done, not when a window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    Ui::AdoptApplication(&app);
    AnswerDialogs(options);
    int result = 0;
    QTimer::singleShot(0, [&] {
        result = Run(options);
        app.quit();
    });
    app.exec();
    return result;
}
