/*
 * Implements the shell extension's coclass. Each IShellExtInit and IContextMenu method is
 * forwarded to the object's CContextMenuFacade inside GuardedCall, tagged with the IID of the
 * interface the method belongs to. ReportShellExtException turns a failure text into a COM error
 * record for the calling thread, and CoQvtShellExtFactory hands out a class factory for the
 * coclass.
 */
#include "QvtShellExt/CoQvtShellExt.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"
#include "QvtShellExt/ShellExtGuard.h"
#include "QvtShellExt/ShellExtRegistration.h"

namespace Qvt {

using namespace Qvt::Win32;

// The caller gets DISP_E_EXCEPTION whether or not the error record could be made and set. The
// record names the program ID as its source and `iid` as the interface that failed.
HRESULT ReportShellExtException(const std::string& text, REFGUID iid)
{
    Com::CComPtr<ICreateErrorInfo> record;
    Com::CComPtr<IErrorInfo> error;
    std::u16string source;
    std::u16string description;
    Com::Utf16FromUtf8(kShellExtProgId, source);
    Com::Utf16FromUtf8(text, description);
    if (SUCCEEDED(CreateErrorInfo(record.Out()))) {
        record->SetGUID(iid);
        record->SetSource(source.data());
        record->SetDescription(description.data());
        if (SUCCEEDED(record->QueryInterface(IID_IErrorInfo, error.OutVoid())))
            SetErrorInfo(0, error.Get());
    }
    return DISP_E_EXCEPTION;
}

HRESULT TCoQvtShellExtImpl::Initialize(const void*, IDataObject* data, HKEY)
{
    return GuardedCall(IID_IShellExtInit, [&] { return mFacade.Initialize(data); });
}

HRESULT TCoQvtShellExtImpl::QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags)
{
    return GuardedCall(IID_IContextMenu,
                       [&] { return mFacade.QueryContextMenu(menu, index, firstId, lastId, flags); });
}

HRESULT TCoQvtShellExtImpl::InvokeCommand(CMINVOKECOMMANDINFO* info)
{
    return GuardedCall(IID_IContextMenu, [&] { return mFacade.InvokeCommand(info); });
}

HRESULT TCoQvtShellExtImpl::GetCommandString(ULONG_PTR idOffset, UINT type, UINT* reserved, LPSTR buffer, UINT size)
{
    return GuardedCall(IID_IContextMenu,
                       [&] { return mFacade.GetCommandString(idOffset, type, reserved, buffer, size); });
}

IClassFactory* CoQvtShellExtFactory()
{
    IClassFactory* factory = nullptr;
    // The factory pointer starts null, so only what CreateObject writes through the void** cast is
    // returned.
    Com::CreateObject<Com::CClassFactory<TCoQvtShellExtImpl>>(nullptr, IID_IClassFactory,
                                                              reinterpret_cast<void**>(&factory));
    return factory;
}

} // namespace Qvt
