/*
 * Finds and registers class objects for activation by class id. CoRegisterClassObject adds a
 * factory, under a cookie, to a process-wide list guarded by a mutex, and can also serve it to
 * other processes; CoRevokeClassObject removes it. CoGetClassObject and CoCreateInstance first
 * look in that list, then at the built-in shell-link class, then load the in-process library the
 * registry names. Only CoCreateInstance goes on to a local server, and only when no class was
 * found in the process or the registry.
 */
#include "Platform/Com/Activation.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Com/ClassKeys.h"
#include "Platform/Com/LocalServer.h"
#include "Platform/Com/ShellLink.h"
#include "Platform/Win32/ModuleApi.h"

namespace Qvt::Win32 {
namespace {

using Com::CComPtr;

// One registration; `factory` holds the counted reference taken when the class was registered.
struct SRegisteredClass {
    DWORD cookie;
    CLSID clsid;
    DWORD context;
    CComPtr<IUnknown> factory;
};

// Guards both gClasses and gNextCookie.
std::mutex gClassesLock;
std::vector<SRegisteredClass> gClasses;
// Starts at 1, so the 0 written on failure never names a registration.
DWORD gNextCookie = 1;

// The class object registered in this process for `clsid`, else the
// runtime's own of a system class, counted; null when there is none.
IUnknown* RegisteredClassObject(REFCLSID clsid)
{
    {
        std::lock_guard lock(gClassesLock);
        // The first match wins: when a class id is registered twice, the earlier entry answers
        // until it is revoked.
        for (const SRegisteredClass& known : gClasses) {
            if (known.clsid == clsid) {
                // AddRef happens under the lock, so a concurrent revoke cannot drop the last
                // reference before the caller holds its own.
                known.factory->AddRef();
                return known.factory.Get();
            }
        }
    }
    // This is checked only after the process list, so a registration of CLSID_ShellLink takes
    // precedence over the built-in one.
    if (clsid == CLSID_ShellLink)
        return Com::ShellLinkClassFactory();
    return nullptr;
}

using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);

// The class object of the server library that InprocServer32 names. The
// library stays loaded.
HRESULT InprocClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    const std::optional<std::string> path = Com::RegisteredServer(clsid, "InprocServer32");
    if (!path)
        return REGDB_E_CLASSNOTREG;
    const HMODULE library = LoadLibraryA(path->c_str());
    if (!library)
        return CO_E_DLLNOTFOUND;
    const auto entry = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(library, "DllGetClassObject"));
    if (!entry)
        return CO_E_ERRORINDLL;
    // The library's answer is passed through unchanged, for example CLASS_E_CLASSNOTAVAILABLE.
    return entry(clsid, iid, object);
}

} // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // A class registered in the process is used whatever `context` asks for. The reserved argument
    // is ignored.
    if (IUnknown* registered = RegisteredClassObject(clsid)) {
        const HRESULT result = registered->QueryInterface(iid, object);
        registered->Release();
        return result;
    }
    // There is no fallback to a local server here; without CLSCTX_INPROC_SERVER an unregistered
    // class fails.
    if ((context & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    return InprocClassObject(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // This answer stays when neither the process list nor, with CLSCTX_INPROC_SERVER, a library
    // yields anything.
    HRESULT result = REGDB_E_CLASSNOTREG;
    CComPtr<IClassFactory> factory;
    if (IUnknown* registered = RegisteredClassObject(clsid)) {
        result = registered->QueryInterface(IID_IClassFactory, factory.OutVoid());
        registered->Release();
    } else if (context & CLSCTX_INPROC_SERVER) {
        result = InprocClassObject(clsid, IID_IClassFactory, factory.OutVoid());
    }
    // `factory` stays empty when the QueryInterface or the library lookup failed.
    if (factory)
        return factory->CreateInstance(outer, iid, object);
    // Only the "not registered" outcome falls through to a local server. A found class that
    // failed, for example with CO_E_DLLNOTFOUND, returns its own error.
    if (result != REGDB_E_CLASSNOTREG || (context & CLSCTX_LOCAL_SERVER) == 0)
        return result;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    return Com::ConnectLocalObject(clsid, iid, object);
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD, DWORD* cookie)
{
    if (!factory || !cookie)
        return E_INVALIDARG;
    *cookie = 0;
    // The local server is set up before the entry is added, so a failure here leaves no
    // registration and a cookie of 0. The flags argument is ignored.
    if (context & CLSCTX_LOCAL_SERVER) {
        CComPtr<IClassFactory> classFactory;
        if (const HRESULT result = factory->QueryInterface(IID_IClassFactory, classFactory.OutVoid()); FAILED(result))
            return result;
        if (const HRESULT result = Com::ServeLocalClass(clsid, classFactory.Get()); FAILED(result))
            return result;
    }
    std::lock_guard lock(gClassesLock);
    // This reference belongs to the list entry and is dropped when the entry is revoked.
    factory->AddRef();
    SRegisteredClass entry{gNextCookie++, clsid, context, {}};
    entry.factory.Reset(factory);
    *cookie = entry.cookie;
    gClasses.push_back(std::move(entry));
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    // Declared outside the lock's scope, so the factory's reference is released only after the
    // mutex is unlocked, when the function returns.
    SRegisteredClass revoked{};
    {
        std::lock_guard lock(gClassesLock);
        const auto found =
            std::find_if(gClasses.begin(), gClasses.end(), [&](const auto& known) { return known.cookie == cookie; });
        if (found == gClasses.end())
            return E_INVALIDARG;
        revoked = std::move(*found);
        gClasses.erase(found);
    }
    // The entry is already gone from the list, so no new in-process lookup can find a class that
    // is being withdrawn.
    if (revoked.context & CLSCTX_LOCAL_SERVER)
        Com::StopServingLocalClass(revoked.clsid);
    return S_OK;
}

} // namespace Qvt::Win32
