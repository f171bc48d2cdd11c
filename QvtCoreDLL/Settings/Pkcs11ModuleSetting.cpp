/*
 * Picks the PKCS#11 module path: the HKCU value, then the HKLM value, then the first listed proxy
 * location that is a regular file with a Windows form.
 */
#include "QvtCoreDLL/Settings/Pkcs11ModuleSetting.h"

#include "Platform/Posix/Files.h"
#include "Platform/Text/WindowsPath.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"

namespace Qvt {
namespace {

constexpr char kPkcs11ModuleValue[] = "PKCS11DLL";

// Where the distributions install p11-kit's proxy module.
constexpr const char* kProxyPlaces[] = {
    "/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so",
    "/usr/lib/aarch64-linux-gnu/p11-kit-proxy.so",
    "/usr/lib64/p11-kit-proxy.so",
    "/usr/lib/p11-kit-proxy.so",
};

} // namespace

std::string Pkcs11ProxyModule()
{
    // Places are tried in list order; a missing one, one that is not a regular file, or one
    // without a Windows form is skipped.
    for (const char* place : kProxyPlaces) {
        Posix::SFileStatus status;
        std::string stored;
        if (Posix::FileStatusOf(place, status) && status.kind == Posix::EFileKind::Regular &&
            Text::WindowsPathFromHost(place, stored).IsntError())
            return stored;
    }
    return {};
}

std::string Pkcs11ModuleSetting()
{
    std::string module = ReadRegistryString(Win32::HKEY_CURRENT_USER, kQvtProductKey, kPkcs11ModuleValue);
    if (module.empty())
        module = ReadRegistryString(Win32::HKEY_LOCAL_MACHINE, kQvtProductKey, kPkcs11ModuleValue);
    if (module.empty())
        module = Pkcs11ProxyModule();
    return module;
}

} // namespace Qvt
