// Error info: the text, source and interface of a failure that a COM method
// leaves for its caller beside the HRESULT, one record per thread.
#pragma once

#include "Platform/Com/Bstr.h"
#include "Platform/Com/Unknown.h"

// Part of the COM runtime library, one per process as the platform's was.
#pragma GCC visibility push(default)

namespace Qvt::Win32 {

struct IErrorInfo : IUnknown {
    static constexpr const IID& kIid = IID_IErrorInfo;
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

protected:
    ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
    static constexpr const IID& kIid = IID_ICreateErrorInfo;
    virtual HRESULT SetGUID(REFGUID guid) = 0;
    virtual HRESULT SetSource(LPOLESTR source) = 0;
    virtual HRESULT SetDescription(LPOLESTR description) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

protected:
    ~ICreateErrorInfo() = default;
};

// A new, empty record; ask it for IErrorInfo to set it.
HRESULT CreateErrorInfo(ICreateErrorInfo** record);
// Makes `record` (null: none) the calling thread's error info, releasing the
// one held.
HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* record);
// Takes the calling thread's error info out: S_OK with it, S_FALSE and null
// when there is none.
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** record);

} // namespace Qvt::Win32

#pragma GCC visibility pop
