/*
 * Keeps one error record per thread. CreateErrorInfo makes a record that is written through
 * ICreateErrorInfo and read through IErrorInfo. SetErrorInfo stores a counted reference in a
 * thread_local slot, and GetErrorInfo moves it out, so each stored record is handed back once.
 */
#include "Platform/Com/ErrorInfo.h"

#include <string>

namespace Qvt::Win32 {
namespace {

using Com::CComPtr;
using Com::CObject;

class CErrorRecord final : public CObject<IErrorInfo, ICreateErrorInfo> {
public:
    explicit CErrorRecord(IUnknown* outer) : CObject(outer) {}

    HRESULT GetGUID(GUID* guid) override { return guid ? (*guid = mGuid, S_OK) : E_POINTER; }
    HRESULT GetSource(BSTR* source) override { return Copy(mSource, source); }
    HRESULT GetDescription(BSTR* description) override { return Copy(mDescription, description); }
    HRESULT GetHelpFile(BSTR* helpFile) override { return Copy(mHelpFile, helpFile); }
    HRESULT GetHelpContext(DWORD* helpContext) override
    {
        return helpContext ? (*helpContext = mHelpContext, S_OK) : E_POINTER;
    }

    HRESULT SetGUID(REFGUID guid) override
    {
        mGuid = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR source) override { return Assign(mSource, source); }
    HRESULT SetDescription(LPOLESTR description) override { return Assign(mDescription, description); }
    HRESULT SetHelpFile(LPOLESTR helpFile) override { return Assign(mHelpFile, helpFile); }
    HRESULT SetHelpContext(DWORD helpContext) override
    {
        mHelpContext = helpContext;
        return S_OK;
    }

private:
    // Each getter hands out a new BSTR built from the stored text, and E_OUTOFMEMORY when none
    // could be allocated.
    static HRESULT Copy(const std::u16string& text, BSTR* out)
    {
        if (!out)
            return E_POINTER;
        *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT Assign(std::u16string& text, LPOLESTR value)
    {
        // A null text is stored as empty, so the getters never have a null source to copy.
        text = value ? value : u"";
        return S_OK;
    }

    GUID mGuid{};
    std::u16string mSource;
    std::u16string mDescription;
    std::u16string mHelpFile;
    DWORD mHelpContext = 0;
};

// The record's counted pointer is released when the thread ends.
thread_local CComPtr<IErrorInfo> tErrorInfo;

} // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** record)
{
    return Com::CreateObject<CErrorRecord>(nullptr, IID_ICreateErrorInfo, reinterpret_cast<void**>(record));
}

HRESULT SetErrorInfo(DWORD, IErrorInfo* record)
{
    // The slot takes its own reference here, so the caller's reference stays the caller's to
    // release.
    if (record)
        record->AddRef();
    tErrorInfo.Reset(record);
    return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** record)
{
    if (!record)
        return E_POINTER;
    *record = tErrorInfo.Detach();
    return *record ? S_OK : S_FALSE;
}

} // namespace Qvt::Win32
