// Type libraries as a server carries them: a descriptor embedded among the
// module's resources (type kRtTypeLib), loaded into an ITypeLib and
// registered under HKEY_CLASSES_ROOT "TypeLib\{LIBID}\<major>.<minor>". The
// descriptor is text, one line each:
//
//     library QvtShellExt
//     uuid {9EE9E354-7121-46A1-AA51-E4AA1E61D1CF}
//     version 1.0
//     lcid 409
//     helpstring ShellExt Library
//     importlib stdole2.tlb
//     coclass CoQvtShellExt {6758C1F6-8AEB-4B5C-8B95-E892A107978F} CoShellExt
//
// (lcid in hexadecimal; a coclass line gives its name, its CLSID and its help
// string). Only what the registrars read is described: the library's
// attributes and documentation and its coclasses.
#pragma once

#include "Platform/Com/Bstr.h"
#include "Platform/Com/Unknown.h"

// Part of the COM runtime library, one per process as the platform's was.
#pragma GCC visibility push(default)

namespace Qvt::Win32 {

inline constexpr WORD kRtTypeLib = 0x5442;
inline constexpr IID IID_ITypeLib{0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHresult(0x80029C4A);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHresult(0x8002802B);
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = MakeHresult(0x8002801C);

enum TYPEKIND { TKIND_COCLASS = 5 };

struct TLIBATTR {
    GUID guid;
    DWORD lcid;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};

struct ITypeLib : IUnknown {
    static constexpr const IID& kIid = IID_ITypeLib;
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    // The GUID of type `index` (a coclass's CLSID).
    virtual HRESULT GetTypeGuid(UINT index, GUID* guid) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR** attributes) = 0;
    // Index -1 documents the library itself. Any output may be null.
    virtual HRESULT GetDocumentation(int index, BSTR* name, BSTR* docString, DWORD* helpContext,
                                     BSTR* helpFile) = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* attributes) = 0;

protected:
    ~ITypeLib() = default;
};

// The type library resource `id` of a resource module (ResourceApi.h).
// TYPE_E_CANTLOADLIBRARY when the module has none or it is malformed.
HRESULT LoadTypeLibFromResource(HMODULE module, WORD id, ITypeLib** library);

// Writes "TypeLib\{LIBID}\<version>" with the library's help string, its
// "<lcid>\win32" key with `fullPath` (code page 936, Windows form), "FLAGS"
// and "HELPDIR" (`helpDir`, else the path's folder).
// TYPE_E_REGISTRYACCESS when a key cannot be written.
HRESULT RegisterTypeLib(ITypeLib* library, LPCSTR fullPath, LPCSTR helpDir);

} // namespace Qvt::Win32

#pragma GCC visibility pop
