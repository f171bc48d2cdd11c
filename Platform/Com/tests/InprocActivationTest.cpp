/*
 * Tests activation through CoCreateInstance with CLSCTX_INPROC_SERVER. It covers an object made
 * from the library named under InprocServer32, and error info set inside that library and read by
 * the caller. It also covers the failures for unregistered, unserved and missing-library classes,
 * and a class object registered in the process winning over the registry until it is revoked.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "Platform/Com/Activation.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/tests/ComTestSupport.h"
#include "Platform/Com/tests/TestCalc.h"

namespace Qvt::Com::test {
namespace {

using LockCountFunction = ULONG (*)();

// RTLD_NOLOAD returns a handle only when the library is already loaded, so 0 means it is not in
// the process. The dlclose only drops the reference this dlopen added.
ULONG LibraryLockCount()
{
    void* library = ::dlopen(QVT_COM_TEST_INPROC, RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return 0;
    const auto count = reinterpret_cast<LockCountFunction>(::dlsym(library, "TestServerLockCount"));
    ::dlclose(library);
    return count ? count() : 0;
}

TEST(InprocActivationTest, MakesObjectsFromTheRegisteredLibrary)
{
    RegisterServer(CLSID_TestCalc, "InprocServer32", QVT_COM_TEST_INPROC);
    CComPtr<ITestCalc> calc;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, calc.OutVoid()), S_OK);
    LONG sum = 0;
    EXPECT_EQ(calc->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    // The library counts its own objects, as DllCanUnloadNow reads them.
    EXPECT_EQ(LibraryLockCount(), 1u);

    // Error info set inside the library is the thread's, seen out here.
    CBstr text(SysAllocString(u"从库里"));
    EXPECT_EQ(calc->Fail(text.Get()), E_FAIL);
    // Releasing the only reference frees the object, which drops the library's count back to 0
    // before the error info is read.
    calc.Reset();
    EXPECT_EQ(LibraryLockCount(), 0u);
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Out()), S_OK);
    CBstr description;
    info->GetDescription(description.Out());
    EXPECT_EQ(description.View(), u"从库里");
}

TEST(InprocActivationTest, ClassesThatAreNotServedAreRefused)
{
    // Seeded non-null to show that a refusal clears the out pointer.
    void* object = reinterpret_cast<void*>(1);
    // No key at all.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    // A key naming the library, which does not serve that class.
    RegisterServer(CLSID_Unserved, "InprocServer32", QVT_COM_TEST_INPROC);
    EXPECT_EQ(CoCreateInstance(CLSID_Unserved, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    // A key naming a library that is not there.
    RegisterServer(CLSID_TestCalc, "InprocServer32", std::string(QVT_COM_TEST_INPROC) + ".missing");
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, &object),
              CO_E_DLLNOTFOUND);
}

TEST(InprocActivationTest, AClassRegisteredInTheProcessComesFirst)
{
    // The registry names a library that does not exist, so success below can only come from the
    // class object registered in the process.
    RegisterServer(CLSID_TestCalc, "InprocServer32", std::string(QVT_COM_TEST_INPROC) + ".missing");
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CreateTestCalcFactory(IID_IClassFactory, factory.OutVoid()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestCalc, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    CComPtr<ITestCalc> calc;
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_SERVER, IID_ITestCalc, calc.OutVoid()), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    // A cookie that has been revoked once is no longer known.
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    void* object = nullptr;
    // With the registration revoked, activation falls back to the registry and its missing
    // library.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, &object),
              CO_E_DLLNOTFOUND);
}

} // namespace
} // namespace Qvt::Com::test
