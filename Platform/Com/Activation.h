// Making objects by class id. A class registered in the process
// (CoRegisterClassObject) comes first; then an in-process server, the
// library that HKEY_CLASSES_ROOT "CLSID\{...}\InprocServer32" names, loaded
// and asked through its DllGetClassObject; then a local server, the program
// that "CLSID\{...}\LocalServer32" names, reached over its socket and
// started with "-Embedding" when nobody listens (LocalServer.h).
#pragma once

#include "Platform/Com/Unknown.h"

// Part of the COM runtime library, one per process as the platform's was.
#pragma GCC visibility push(default)

namespace Qvt::Win32 {

// The class factory (or another interface of it) of an in-process class:
// registered in the process, else from its server library.
// REGDB_E_CLASSNOTREG when no key names one, CO_E_DLLNOTFOUND when the
// library cannot be loaded, CO_E_ERRORINDLL when it has no
// DllGetClassObject; else what that answers (CLASS_E_CLASSNOTAVAILABLE for
// a class it does not serve).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** object);

// A new object of the class, asked for `iid`, from the first server that
// `context` allows. Over a local server only interfaces with a registered
// proxy cross (Marshal.h); an outer is refused there (CLASS_E_NOAGGREGATION).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

// Makes `factory` this process's class object for `clsid`; with
// CLSCTX_LOCAL_SERVER it also serves other processes (LocalServer.h). The
// cookie revokes it.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

} // namespace Qvt::Win32

#pragma GCC visibility pop
