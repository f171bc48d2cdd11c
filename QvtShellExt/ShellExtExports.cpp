// The module's four entry points, the only names libQvtShellExt.so exports.
#include "Platform/Com/Unknown.h"
#include "QvtShellExt/CoQvtShellExt.h"
#include "QvtShellExt/ShellExtRegistration.h"

using namespace Qvt::Win32;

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
    const HRESULT result = Qvt::RegisterShellExtension(true);
    return result != S_OK ? result : Qvt::RegisterModuleTypeLib();
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return Qvt::RegisterShellExtension(false);
}
