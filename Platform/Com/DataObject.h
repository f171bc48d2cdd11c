// What a shell hands its extensions as the selection: a data object that
// gives the dropped files (CF_HDROP) as a global-memory medium, read with
// DragQueryFileA and freed with ReleaseStgMedium. The drop list is a
// DROPFILES header followed by the paths, each ending in a NUL and the list
// in one more (ANSI bytes of code page 936, or UTF-16 units when the header
// says wide).
#pragma once

#include <string>
#include <vector>

#include "Platform/Com/Unknown.h"
#include "Platform/Win32/GlobalMemory.h"

// Part of the COM runtime library, one per process as the platform's was.
#pragma GCC visibility push(default)

namespace Qvt::Win32 {

using CLIPFORMAT = WORD;
using HDROP = HGLOBAL;

inline constexpr CLIPFORMAT CF_HDROP = 15;
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD TYMED_NULL = 0;
inline constexpr DWORD TYMED_HGLOBAL = 1;
inline constexpr HRESULT DV_E_FORMATETC = MakeHresult(0x80040064);
inline constexpr HRESULT DV_E_TYMED = MakeHresult(0x80040069);

inline constexpr IID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct FORMATETC {
    CLIPFORMAT cfFormat;
    void* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};

struct STGMEDIUM {
    DWORD tymed;
    HGLOBAL hGlobal;
    IUnknown* pUnkForRelease;
};

// The DROPFILES header: the list's offset, the drop point, and whether the
// paths are UTF-16.
inline constexpr DWORD kDropFilesHeaderSize = 20;
inline constexpr DWORD kDropFilesWideOffset = 16;

struct IDataObject : IUnknown {
    static constexpr const IID& kIid = IID_IDataObject;
    virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
    virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT EnumFormatEtc(DWORD direction, void** formats) = 0;
    virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, void* sink, DWORD* connection) = 0;
    virtual HRESULT DUnadvise(DWORD connection) = 0;
    virtual HRESULT EnumDAdvise(void** advises) = 0;

protected:
    ~IDataObject() = default;
};

// With `file` 0xFFFFFFFF the number of paths; with a null buffer the length
// of path `file` (without its NUL); else the path copied as ANSI text, at
// most `size` - 1 bytes and a NUL, and the number of bytes copied. The
// header's offset, every path and the list's end are checked against the
// block's size: a list that leaves its block counts as no paths (0), and a
// wide path that code page 936 cannot hold reads as empty (0).
UINT DragQueryFileA(HDROP drop, UINT file, LPSTR buffer, UINT size);

// Frees the medium: its block, or through its releasing object when it has
// one. The medium is emptied.
void ReleaseStgMedium(STGMEDIUM* medium);

} // namespace Qvt::Win32

namespace Qvt::Com {

// A drop list of Windows-form paths (UTF-8), stored wide or as code page
// 936; null when memory runs out or a path has no code page 936 form.
Win32::HGLOBAL MakeDropFiles(const std::vector<std::string>& paths, bool wide);

// A data object that gives one drop list as CF_HDROP, a new copy each time.
HRESULT CreateDropDataObject(const std::vector<std::string>& paths, bool wide, Win32::IDataObject** object);

} // namespace Qvt::Com

#pragma GCC visibility pop
