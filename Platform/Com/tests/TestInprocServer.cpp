// An in-process server library for the activation tests: it serves
// CLSID_TestCalc and nothing else.
#include "Platform/Com/tests/TestCalc.h"

using namespace Qvt::Com::test;

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                            void** object)
{
    *object = nullptr;
    if (!(clsid == CLSID_TestCalc))
        return CLASS_E_CLASSNOTAVAILABLE;
    return CreateTestCalcFactory(iid, object);
}

extern "C" __attribute__((visibility("default"))) ULONG TestServerLockCount()
{
    return Qvt::Com::ModuleLockCount();
}
