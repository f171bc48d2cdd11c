// The module's four entry points, the only names libQvtShellExt.so exports.
// The module logs what fails inside it (a registration step, a command of
// its menus) as "QvtShellExt", whichever program loaded it; its log opens
// with the first call of the program's.
#include <mutex>

#include "Platform/Com/Unknown.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/StateRoot/StateRoot.h"
#include "QvtShellExt/CoQvtShellExt.h"
#include "QvtShellExt/ShellExtRegistration.h"

using namespace Qvt::Win32;

namespace {

void OpenModuleLog()
{
    static std::once_flag opened;
    std::call_once(opened, [] { Qvt::Log::OpenSystemLog("QvtShellExt", Qvt::Win32::StateRoot()); });
}

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return Qvt::Com::ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                            void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    OpenModuleLog();
    if (!(clsid == Qvt::CLSID_CoQvtShellExt))
        return CLASS_E_CLASSNOTAVAILABLE;
    IClassFactory* factory = Qvt::CoQvtShellExtFactory();
    if (factory == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    OpenModuleLog();
    const HRESULT result = Qvt::RegisterShellExtension(true);
    return result != S_OK ? result : Qvt::RegisterModuleTypeLib();
}

// Unregistering always succeeds: what could not be taken out stays, and
// the registration's steps say why in the log.
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    OpenModuleLog();
    static_cast<void>(Qvt::RegisterShellExtension(false));
    return S_OK;
}
