/*
 * Finds the context-menu handlers the registry names for a selection, as the shell does, and
 * creates one of them. FindContextMenuHandlers picks the owner keys: "Drive" alone for a single
 * drive root, otherwise the extension's ProgId if there is one, then "Folder" or "*". It lists the
 * CLSIDs under each owner's shellex\ContextMenuHandlers. MakeContextMenuHandler then activates a
 * CLSID in process, asks it for IContextMenu and initializes it with the paths.
 */
#include "QvtShellExt/Launcher/ShellSite.h"

#include <filesystem>
#include <optional>
#include <set>

#include "Platform/Com/Activation.h"
#include "Platform/Com/DataObject.h"
#include "Platform/Com/Guid.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/VolumeApi.h"

namespace Qvt::Shell {
namespace {

using namespace Qvt::Win32;

// The default value of an HKEY_CLASSES_ROOT key (code page 936); empty when
// missing.
std::string DefaultValue(const std::string& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != 0)
        return {};
    char text[512] = {};
    // The buffer starts zeroed and one byte is held back, so the text ends in a zero even when the
    // value fills the rest.
    DWORD size = sizeof text - 1;
    RegQueryValueExA(opened, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(opened);
    return text;
}

std::vector<std::string> SubKeys(const std::string& key)
{
    std::vector<std::string> names;
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != 0)
        return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // The call overwrites the size, so it is reset each time; the loop ends at the first
        // failing index.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(opened, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        names.push_back(name);
    }
    RegCloseKey(opened);
    return names;
}

} // namespace

std::vector<std::pair<std::string, std::string>> FindContextMenuHandlers(const std::vector<std::string>& paths)
{
    std::vector<std::string> owners;
    // The platform's calls take the path as stored (code page 936).
    std::string stored;
    // Several paths, or one that has no code page 936 form, never count as a drive or a folder.
    const bool single = paths.size() == 1 && Text::Cp936FromUtf8(paths[0], stored).IsntError();
    // A value above DRIVE_NO_ROOT_DIR means the path is a drive root, such as "E:\", and only the
    // "Drive" handlers are asked.
    if (single && GetDriveTypeA(stored.c_str()) > DRIVE_NO_ROOT_DIR) {
        owners.push_back("Drive");
    } else {
        std::string host;
        std::error_code unreadable;
        const bool folder = single && Text::HostPathFromWindows(stored, host).IsntError() &&
                            std::filesystem::is_directory(host, unreadable);
        // The last dot or backslash decides: "C:\a.b\x.QVT" gives ".QVT", while "C:\a.b\x" ends at
        // a backslash and has no extension. A selection of several paths uses the first one's
        // extension.
        const size_t dot = paths.empty() ? std::string::npos : paths[0].find_last_of(".\\");
        if (!folder && dot != std::string::npos && paths[0][dot] == '.') {
            const std::string progId = DefaultValue(paths[0].substr(dot));
            if (!progId.empty())
                owners.push_back(progId);
        }
        owners.push_back(folder ? "Folder" : "*");
    }
    std::vector<std::pair<std::string, std::string>> handlers;
    std::set<std::string> seen;
    for (const std::string& owner : owners) {
        for (const std::string& clsid : SubKeys(owner + "\\shellex\\ContextMenuHandlers")) {
            // A CLSID registered under several owners is kept once, with the first owner in the
            // order the owners were collected.
            if (seen.insert(clsid).second)
                handlers.emplace_back(clsid, owner);
        }
    }
    return handlers;
}

HRESULT MakeContextMenuHandler(const std::string& clsid, const std::vector<std::string>& paths, bool wide,
                               Com::CComPtr<IContextMenu>& menu, HRESULT& initialized)
{
    const std::optional<GUID> id = Com::GuidFromString(clsid);
    if (!id)
        return E_INVALIDARG;
    Com::CComPtr<IShellExtInit> init;
    Com::CComPtr<IDataObject> data;
    // Each step runs only if the one before succeeded; the first failure is returned and
    // `initialized` is left as the caller set it.
    HRESULT result = CoCreateInstance(*id, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit, init.OutVoid());
    if (SUCCEEDED(result))
        result = init->QueryInterface(IID_IContextMenu, menu.OutVoid());
    if (SUCCEEDED(result))
        result = Com::CreateDropDataObject(paths, wide, data.Out());
    if (FAILED(result))
        return result;
    // The answer is S_OK even when Initialize fails, so callers must check `initialized` as well.
    initialized = init->Initialize(nullptr, data.Get(), nullptr);
    return S_OK;
}

} // namespace Qvt::Shell
