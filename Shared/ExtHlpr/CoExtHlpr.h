// ICoExtHlpr, the interface of the outside helper server QvtExtHlpr that the
// shell extension hands its work to: telling an image's type, mounting,
// unmounting, ejecting and inserting, wiping and repairing, building
// archives, asking for a passphrase and showing a wait message. The helper
// runs as a local server; this interface's proxy and stub carry its calls
// (RegisterCoExtHlprMarshaler).
//
// Long calls are asynchronous: they answer at once with a zero pair, and
// when the work ends the helper posts WM_QVT_HELPER_DONE to the window
// given, wParam the result code, lParam the record given, once per accepted
// call. A non-zero pair on return means nothing started.
#pragma once

#include "Base/ErrorState.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Unknown.h"

namespace Qvt {

using Win32::BSTR;
using Win32::BYTE;
using Win32::DWORD;
using Win32::HRESULT;
using Win32::LONG;

inline constexpr Win32::CLSID CLSID_CoExtHlpr{
    0x8E5D42BA, 0x1D64, 0x4BC3, {0x9E, 0x00, 0xA6, 0xB2, 0xEF, 0xB4, 0x1A, 0x64}};
inline constexpr Win32::IID IID_ICoExtHlpr{
    0xC19FBF20, 0x0B6A, 0x48E9, {0x9D, 0xB1, 0xE6, 0x7C, 0x4A, 0x31, 0xC1, 0x24}};

// The completion message of an asynchronous call.
inline constexpr Win32::UINT WM_QVT_HELPER_DONE = 0x8101;

// The methods follow IDispatch's in this order; the slot between
// ShowWaitMessage and Ping is never called and answers E_NOTIMPL.
struct ICoExtHlpr : Win32::IDispatch {
    static constexpr const Win32::IID& kIid = IID_ICoExtHlpr;

    virtual HRESULT QueryImageType(BSTR path, LONG* type, LONG* errorCode) = 0;
    virtual HRESULT MountImage(DWORD unitAddress, BSTR path, CErrorState* pair, DWORD window, DWORD record) = 0;
    virtual HRESULT UnmountImage(DWORD unitAddress, CErrorState* pair, DWORD window, DWORD record) = 0;
    virtual HRESULT EjectTray(DWORD unitAddress, CErrorState* pair, DWORD window, DWORD record) = 0;
    virtual HRESULT InsertTray(DWORD unitAddress, CErrorState* pair, DWORD window, DWORD record) = 0;
    virtual HRESULT CreateArchive(DWORD* handle, BSTR passphrase, CErrorState* pair) = 0;
    virtual HRESULT AddArchiveMember(DWORD handle, BSTR nameInArchive, BSTR sourcePath, DWORD dosDateTime,
                                     DWORD attributes, CErrorState* pair) = 0;
    virtual HRESULT BuildArchive(DWORD handle, BSTR targetPath, BYTE append, CErrorState* pair, DWORD window,
                                 DWORD record) = 0;
    virtual HRESULT FreeArchive(DWORD handle, CErrorState* pair) = 0;
    virtual HRESULT WipeImage(BSTR path, CErrorState* pair, DWORD window, DWORD record) = 0;
    virtual HRESULT RepairImage(BSTR path, CErrorState* pair, DWORD window, DWORD record) = 0;
    // Mode 0 asks (asynchronous); mode 1 hands over what was entered.
    virtual HRESULT GetPassphrase(LONG mode, BSTR* text, LONG maximumLength, CErrorState* pair, DWORD window,
                                  DWORD record) = 0;
    // Mode 0 shows the text (asynchronous; completes while it stays up);
    // mode 1 hides it, and the pair passed in is the pair that comes back.
    virtual HRESULT ShowWaitMessage(LONG mode, BSTR text, CErrorState* pair, DWORD window, DWORD record) = 0;
    virtual HRESULT Unused() = 0;
    virtual HRESULT Ping() = 0;

protected:
    ~ICoExtHlpr() = default;
};

// The slots of the methods, as their frames name them.
enum ECoExtHlprSlot : uint16_t {
    eSlot_QueryImageType = 7,
    eSlot_MountImage,
    eSlot_UnmountImage,
    eSlot_EjectTray,
    eSlot_InsertTray,
    eSlot_CreateArchive,
    eSlot_AddArchiveMember,
    eSlot_BuildArchive,
    eSlot_FreeArchive,
    eSlot_WipeImage,
    eSlot_RepairImage,
    eSlot_GetPassphrase,
    eSlot_ShowWaitMessage,
    eSlot_Unused,
    eSlot_Ping,
};

// Makes ICoExtHlpr's proxy and stub known to this process (both ends call
// it before they activate or serve the class).
void RegisterCoExtHlprMarshaler();

} // namespace Qvt
