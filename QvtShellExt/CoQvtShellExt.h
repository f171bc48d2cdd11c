// The one coclass of the shell extension, CoQvtShellExt: IShellExtInit and
// IContextMenu over a facade of its own (its selection and menus), each
// method run under the exception guard. It may be aggregated.
#pragma once

#include <utility>

#include "Platform/Com/ShellExtInterfaces.h"
#include "QvtShellExt/ContextMenu.h"

namespace Qvt {

class TCoQvtShellExtImpl final : public Com::CObject<Win32::IShellExtInit, Win32::IContextMenu> {
public:
    explicit TCoQvtShellExtImpl(Win32::IUnknown* outer, SContextMenuSeams seams = {})
        : CObject(outer), mFacade(std::move(seams))
    {
    }

    HRESULT Initialize(const void* folder, Win32::IDataObject* data, Win32::HKEY progIdKey) override;
    HRESULT QueryContextMenu(Win32::HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) override;
    HRESULT InvokeCommand(Win32::CMINVOKECOMMANDINFO* info) override;
    HRESULT GetCommandString(ULONG_PTR idOffset, UINT type, UINT* reserved, LPSTR buffer, UINT size) override;

private:
    CContextMenuFacade mFacade;
};

// The class factory of CoQvtShellExt, counted.
Win32::IClassFactory* CoQvtShellExtFactory();

} // namespace Qvt
