// The interfaces a shell asks of a context-menu handler: IShellExtInit,
// which hands it the selection, and IContextMenu, through which it adds its
// items to the shell's menu, runs the one chosen and tells the help text of
// each; with their flags and the invoke information.
#pragma once

#include "Platform/Com/DataObject.h"
#include "Platform/Com/Unknown.h"
#include "Platform/Win32/MenuApi.h"
#include "Platform/Win32/RegistryApi.h"

namespace Qvt::Win32 {

inline constexpr IID IID_IShellExtInit{0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IContextMenu{0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// QueryContextMenu flags.
inline constexpr UINT CMF_NORMAL = 0x0000;
inline constexpr UINT CMF_DEFAULTONLY = 0x0001;
inline constexpr UINT CMF_VERBSONLY = 0x0002;
inline constexpr UINT CMF_EXPLORE = 0x0004;

// GetCommandString request types.
inline constexpr UINT GCS_VERBA = 0x0000;
inline constexpr UINT GCS_HELPTEXTA = 0x0001;
inline constexpr UINT GCS_VALIDATEA = 0x0002;
inline constexpr UINT GCS_VERBW = 0x0004;
inline constexpr UINT GCS_HELPTEXTW = 0x0005;
inline constexpr UINT GCS_VALIDATEW = 0x0006;

struct CMINVOKECOMMANDINFO {
    DWORD cbSize;
    DWORD fMask;
    DWORD hwnd;
    LPCSTR lpVerb; // a command offset in the low word (high word 0), or a verb text
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    DWORD dwHotKey;
    HANDLE hIcon;
};

struct IShellExtInit : IUnknown {
    static constexpr const IID& kIid = IID_IShellExtInit;
    virtual HRESULT Initialize(const void* folder, IDataObject* data, HKEY progIdKey) = 0;

protected:
    ~IShellExtInit() = default;
};

struct IContextMenu : IUnknown {
    static constexpr const IID& kIid = IID_IContextMenu;
    virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) = 0;
    virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
    virtual HRESULT GetCommandString(ULONG_PTR idOffset, UINT type, UINT* reserved, LPSTR buffer, UINT size) = 0;

protected:
    ~IContextMenu() = default;
};

} // namespace Qvt::Win32
