// A small interface for the COM tests, with its hand-written proxy and stub:
// what an in-process server library, a local server program and the tests
// share.
#pragma once

#include "Platform/Com/Bstr.h"
#include "Platform/Com/Marshal.h"

namespace Qvt::Com::test {

using namespace Qvt::Win32;

inline constexpr IID IID_ITestCalc{0x3F1B9C22, 0x6A10, 0x4E55, {0x9B, 0x07, 0x21, 0x44, 0xD0, 0x5E, 0x77, 0x10}};
inline constexpr CLSID CLSID_TestCalc{0x3F1B9C23, 0x6A10, 0x4E55, {0x9B, 0x07, 0x21, 0x44, 0xD0, 0x5E, 0x77, 0x10}};
// A class the test library does not serve.
inline constexpr CLSID CLSID_Unserved{0x3F1B9C24, 0x6A10, 0x4E55, {0x9B, 0x07, 0x21, 0x44, 0xD0, 0x5E, 0x77, 0x10}};

struct ITestCalc : IUnknown {
    static constexpr const IID& kIid = IID_ITestCalc;
    virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
    virtual HRESULT Echo(BSTR text, BSTR* echoed) = 0;
    // Answers after `milliseconds`.
    virtual HRESULT Wait(DWORD milliseconds) = 0;
    // The serving process's pid.
    virtual HRESULT ServerPid(DWORD* pid) = 0;
    // Fails with E_FAIL and leaves error info with `text` on the thread.
    virtual HRESULT Fail(BSTR text) = 0;

protected:
    ~ITestCalc() = default;
};

// Registers the proxy and stub of ITestCalc.
void RegisterTestCalcMarshaler();

// The class's factory, as the servers hand it out.
HRESULT CreateTestCalcFactory(REFIID iid, void** object);

} // namespace Qvt::Com::test
