#include "QvtShellExt/ShellExtRegistration.h"

#include <filesystem>
#include <optional>

#include "Base/Win32Error.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Guid.h"
#include "Platform/Desktop/FilePlaces.h"
#include "Platform/Desktop/XdgDataFiles.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Posix/SharedLibrary.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/UiExceptions.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtShellExt/ShellExtGuard.h"
#include "QvtShellExt/ShellExtResources.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;
using Com::CComPtr;

constexpr const char* kInstallKey = "Software\\Brennix\\Qvtarken";
constexpr const char* kImageDescription = "Ormavel镜像文件";

std::string ClsidText()
{
    return Com::GuidToString(CLSID_CoQvtShellExt);
}

// The default value (or `name`) of a key as stored (code page 936); nothing
// when the key or the value is missing.
std::optional<std::string> ReadText(HKEY root, const std::string& keyName, bool create, const char* name = nullptr)
{
    HKEY key = nullptr;
    const LONG opened = create ? RegCreateKeyExA(root, keyName.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                                 &key, nullptr)
                               : RegOpenKeyExA(root, keyName.c_str(), 0, KEY_READ, &key);
    if (opened != 0)
        return std::nullopt;
    char text[1024] = {};
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    const LONG read = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (read != 0 || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    return std::string(text);
}

// Makes the key and sets its default value (or `name`) to `stored` (code
// page 936); the registry's error.
LONG WriteText(const std::string& keyName, const std::string& stored, const char* name = nullptr)
{
    HKEY key = nullptr;
    LONG error = RegCreateKeyExA(HKEY_CLASSES_ROOT, keyName.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                 nullptr);
    if (error != 0)
        return error;
    error = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.c_str()),
                           static_cast<DWORD>(stored.size() + 1));
    RegCloseKey(key);
    return error;
}

LONG MakeKey(const std::string& keyName)
{
    HKEY key = nullptr;
    const LONG error = RegCreateKeyExA(HKEY_CLASSES_ROOT, keyName.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                       nullptr);
    if (error == 0)
        RegCloseKey(key);
    return error;
}

// Deletes a key and everything below it; a key already gone is no failure.
LONG DeleteKey(const std::string& keyName)
{
    const LONG error = RegDeleteTreeA(HKEY_CLASSES_ROOT, keyName.c_str());
    return error == ERROR_FILE_NOT_FOUND ? 0 : error;
}

std::string Cp936(const std::string& utf8)
{
    std::string stored;
    if (Text::Cp936FromUtf8(utf8, stored).IsError())
        throw Ui::Exception("Invalid text");
    return stored;
}

// The module's path in Windows form (code page 936).
std::string ModuleWindowsPath(const SRegistrationSeams& seams)
{
    std::string stored;
    if (Text::WindowsPathFromHost(seams.modulePath, stored).IsError())
        return {};
    return stored;
}

HRESULT HresultOf(LONG error)
{
    return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

// The class keys, as the class library's registrar writes them, and the
// type library.
HRESULT RegisterClassKeys(bool doRegister, const SRegistrationSeams& seams)
{
    CComPtr<ITypeLib> library;
    if (const HRESULT result = seams.loadTypeLib(library.Out()); FAILED(result))
        return result;
    const std::string clsidKey = "CLSID\\" + ClsidText();
    if (!doRegister) {
        if (const LONG error = DeleteKey(clsidKey))
            return HresultOf(error);
        return HresultOf(DeleteKey(kShellExtProgId));
    }
    // The description is the coclass's help string.
    std::string description;
    for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
        GUID clsid{};
        Com::CBstr help;
        if (library->GetTypeGuid(i, &clsid) == S_OK && clsid == CLSID_CoQvtShellExt &&
            library->GetDocumentation(static_cast<int>(i), nullptr, help.Out(), nullptr, nullptr) == S_OK)
            Com::Utf8FromUtf16(help.View(), description);
    }
    TLIBATTR* attributes = nullptr;
    if (const HRESULT result = library->GetLibAttr(&attributes); FAILED(result))
        return result;
    const std::string version =
        std::to_string(attributes->wMajorVerNum) + "." + std::to_string(attributes->wMinorVerNum);
    const std::string libid = Com::GuidToString(attributes->guid);
    library->ReleaseTLibAttr(attributes);
    const std::string modulePath = ModuleWindowsPath(seams);
    if (modulePath.empty())
        return HresultOf(ERROR_BAD_PATHNAME);

    const std::string desc = Cp936(description);
    LONG error = 0;
    for (const auto& [key, value, name] : {
             std::tuple<std::string, std::string, const char*>{clsidKey, desc, nullptr},
             {clsidKey + "\\InprocServer32", modulePath, nullptr},
             {clsidKey + "\\InprocServer32", "Apartment", "ThreadingModel"},
             {clsidKey + "\\ProgID", kShellExtProgId, nullptr},
             {clsidKey + "\\Version", version, nullptr},
             {clsidKey + "\\Typelib", libid, nullptr},
             {kShellExtProgId, desc, nullptr},
             {std::string(kShellExtProgId) + "\\CLSID", ClsidText(), nullptr},
         }) {
        if ((error = WriteText(key, value, name)) != 0)
            return HresultOf(error);
    }
    return RegisterTypeLib(library.Get(), modulePath.c_str(), nullptr);
}

// The folder of the installation ("QVTROOT"), else the module's own, with
// the module's file and its icon index.
std::string IconPath(const SRegistrationSeams& seams)
{
    std::string folder = ReadText(HKEY_LOCAL_MACHINE, kInstallKey, false, "QVTROOT").value_or("");
    const std::string module = ModuleWindowsPath(seams);
    const size_t slash = module.find_last_of('\\');
    if (folder.empty() && slash != std::string::npos)
        folder = module.substr(0, slash);
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    return folder + (slash == std::string::npos ? module : module.substr(slash + 1)) + ",1";
}

// The name of the drives' folder among the file manager's places.
constexpr char kDrivesPlace[] = "Ormavel";

// The desktop's half: the file types, desktop entries and icon the build
// wrote beside the module (its share folder), in the user's data folder,
// and the folder of the mounted drives among the file manager's places. A
// module without them has nothing to tell the desktop. Registering throws
// what failed; unregistering takes out all it can and logs what it could
// not, as unregistering never fails.
void RegisterDesktopFiles(bool doRegister, const SRegistrationSeams& seams)
{
    const std::string& module = seams.modulePath;
    const std::string share = module.substr(0, module.find_last_of('/') + 1) + "share";
    std::error_code ignored;
    if (!std::filesystem::exists(share + "/qvtarken/desktop-files", ignored))
        return;
    // The folder the host makes for the drives, made now (as the host would)
    // so that the place leads somewhere before the first mount.
    const std::string drives = StateRoot() + "/drives";
    std::string error;
    if (doRegister) {
        if (std::filesystem::create_directory(drives, ignored))
            std::filesystem::permissions(drives, std::filesystem::perms::owner_all, ignored);
        if (!Desktop::InstallDataFiles(share, error) || !Desktop::AddFilePlace(drives, kDrivesPlace, error))
            throw Ui::Exception(error);
        return;
    }
    if (!Desktop::RemoveDataFiles(share, error))
        Log::LogLine(Log::ELevel::Warning, "unregistering the shell extension: %s", error.c_str());
    error.clear();
    if (!Desktop::RemoveFilePlace(drives, kDrivesPlace, error))
        Log::LogLine(Log::ELevel::Warning, "unregistering the shell extension: %s", error.c_str());
}

} // namespace

std::string ShellExtModulePath()
{
    return Posix::LibraryPathOf(reinterpret_cast<const void*>(&ShellExtModulePath));
}

HRESULT LoadShellExtTypeLib(ITypeLib** library)
{
    return LoadTypeLibFromResource(ShellExtResources(), kTypeLibId, library);
}

long RegisterImageFileType(const char* extension, const char* description, const std::string& iconPath,
                           bool doRegister)
{
    const std::string progId = std::string("Qvtarken") + extension;
    const std::string handler = "\\shellex\\ContextMenuHandlers\\" + ClsidText();
    if (doRegister) {
        const std::optional<std::string> owner = ReadText(HKEY_CLASSES_ROOT, extension, true);
        if (owner.value_or("").empty()) {
            WriteText(extension, progId);
            WriteText(progId, Cp936(description));
            WriteText(progId + "\\DefaultIcon", iconPath);
        }
        const std::string named = ReadText(HKEY_CLASSES_ROOT, extension, false).value_or("");
        if (!named.empty())
            MakeKey(named + handler);
        return 0;
    }
    if (ReadText(HKEY_CLASSES_ROOT, extension, false).value_or("") == progId) {
        WriteText(extension, "");
        DeleteKey(progId);
    }
    const std::string named = ReadText(HKEY_CLASSES_ROOT, extension, false).value_or("");
    if (!named.empty())
        DeleteKey(named + handler);
    return 0;
}

long RegisterContextMenuKeys(bool doRegister)
{
    for (const char* owner : {"*", "Folder", "Drive"}) {
        const std::string key = std::string(owner) + "\\shellex\\ContextMenuHandlers\\" + ClsidText();
        doRegister ? MakeKey(key) : DeleteKey(key);
    }
    return 0;
}

HRESULT RegisterShellExtension(bool doRegister, const SRegistrationSeams& seams)
{
    const HRESULT result = RegisterClassKeys(doRegister, seams);
    if (result != S_OK)
        return result;
    return GuardedCall(GUID_NULL, [&] {
        const std::string iconPath = IconPath(seams);
        RegisterImageFileType(".QVT", kImageDescription, iconPath, doRegister);
        RegisterImageFileType(".ISO", kImageDescription, iconPath, doRegister);
        RegisterContextMenuKeys(doRegister);
        RegisterDesktopFiles(doRegister, seams);
        return S_OK;
    });
}

HRESULT RegisterModuleTypeLib(const SRegistrationSeams& seams)
{
    CComPtr<ITypeLib> library;
    if (const HRESULT result = seams.loadTypeLib(library.Out()); FAILED(result))
        return result;
    return RegisterTypeLib(library.Get(), ModuleWindowsPath(seams).c_str(), nullptr);
}

} // namespace Qvt
