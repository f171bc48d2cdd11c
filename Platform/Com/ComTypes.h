// The COM types and result codes that the shell extension and the helper
// server use, under the platform's own names and values: HRESULTs, GUIDs
// and the interface ids of the base interfaces.
#pragma once

#include <cstdint>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

using HRESULT = int32_t;

// Reinterprets the 32-bit pattern as signed, so any code with the top bit set, such as 0x80004005,
// becomes negative and counts as a failure.
constexpr HRESULT MakeHresult(uint32_t value)
{
    return static_cast<HRESULT>(value);
}

// Every non-negative code succeeds, S_FALSE (1) included, so a caller that needs S_OK exactly must
// compare with it.
constexpr bool SUCCEEDED(HRESULT result)
{
    return result >= 0;
}
constexpr bool FAILED(HRESULT result)
{
    return result < 0;
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
// Each failure code below has its top bit set, so MakeHresult's sign conversion makes FAILED true
// for all of them.
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
inline constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHresult(0x80080005);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9);
inline constexpr HRESULT RPC_E_DISCONNECTED = MakeHresult(0x80010108);
inline constexpr HRESULT RPC_E_INVALID_DATAPACKET = MakeHresult(0x80010009);
inline constexpr HRESULT RPC_E_SERVERFAULT = MakeHresult(0x80010105);
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHresult(0x80020009);

// HRESULT of a Win32 error number, as HRESULT_FROM_WIN32.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    // Keeps the low 16 bits of the error and sets the failure bit with facility 7: error 5 gives
    // 0x80070005, which equals E_ACCESSDENIED, and 0 stays S_OK.
    return error == 0 ? S_OK : MakeHresult((error & 0xFFFF) | 0x80070000);
}

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    // Compares field by field rather than as raw bytes, so two GUIDs are equal exactly when all
    // four parts match.
    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i) {
            if (a.Data4[i] != b.Data4[i])
                return false;
        }
        return true;
    }
};
// The four fields pack into 16 bytes with no padding, the same count that CWireWriter::Guid
// writes.
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline constexpr GUID GUID_NULL{};

// The base interfaces' ids, the platform's own values.
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo{
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// Class contexts of CoCreateInstance and CoRegisterClassObject.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
// Accepts a server of either kind: in-process (0x1) or local (0x4), combined as 0x5.
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;

// CoRegisterClassObject flags.
inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;

} // namespace Qvt::Win32
