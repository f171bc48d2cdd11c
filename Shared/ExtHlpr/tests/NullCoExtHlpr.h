// An ICoExtHlpr that answers every call at once with S_OK and outputs of
// its own, for the fuzz target and the benchmark that need a helper but no
// work.
#pragma once

#include "Platform/Com/Unknown.h"
#include "Shared/ExtHlpr/CoExtHlpr.h"

namespace Qvt::testing {

using namespace Qvt::Win32;

// Each method writes fixed outputs and returns S_OK, except Unused, which returns E_NOTIMPL. No
// input value is used; the only thing done with an input is GetPassphrase freeing the string it
// replaces.
class CNullCoExtHlpr final : public Com::CObject<Com::DispatchSlots<ICoExtHlpr>> {
public:
    explicit CNullCoExtHlpr(IUnknown* outer) : CObject(outer) {}
    // Each comma expression writes the outputs in order, then yields S_OK as the return value.
    HRESULT QueryImageType(BSTR, LONG* type, LONG* code) override { return *type = 1, *code = 0, S_OK; }
    HRESULT MountImage(DWORD, BSTR, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT UnmountImage(DWORD, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT EjectTray(DWORD, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT InsertTray(DWORD, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT CreateArchive(DWORD* handle, BSTR, CErrorState* pair) override { return *handle = 1, *pair = {}, S_OK; }
    HRESULT AddArchiveMember(DWORD, BSTR, BSTR, DWORD, DWORD, CErrorState* pair) override
    {
        return *pair = {}, S_OK;
    }
    HRESULT BuildArchive(DWORD, BSTR, BYTE, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT FreeArchive(DWORD, CErrorState* pair) override { return *pair = {}, S_OK; }
    HRESULT WipeImage(BSTR, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT RepairImage(BSTR, CErrorState* pair, DWORD, DWORD) override { return *pair = {}, S_OK; }
    HRESULT GetPassphrase(LONG, BSTR* text, LONG, CErrorState* pair, DWORD, DWORD) override
    {
        // The caller's string is freed and a new one stored in its place, which the caller then
        // owns.
        SysFreeString(*text);
        *text = SysAllocString(u"x");
        return *pair = {}, S_OK;
    }
    // Writes no pair, so the caller's pair comes back as it went in.
    HRESULT ShowWaitMessage(LONG, BSTR, CErrorState*, DWORD, DWORD) override { return S_OK; }
    HRESULT Unused() override { return E_NOTIMPL; }
    HRESULT Ping() override { return S_OK; }
};

} // namespace Qvt::testing
