// Resources: data a library carries beside its code (bitmaps, skins), found by
// type and number. A resource library here is a shared library that holds a
// table of its resources; the module handle that its own export hands out
// points at that table, and these calls read it as the platform's resource
// calls read a module's resource section. Only numbered names and types
// exist (MAKEINTRESOURCEA).
#pragma once

#include <cstdint>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// A number in place of a resource name or type, as the platform writes it.
inline LPCSTR MAKEINTRESOURCEA(WORD id)
{
    return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id));
}

inline const LPCSTR RT_BITMAP = MAKEINTRESOURCEA(2);
inline const LPCSTR RT_RCDATA = MAKEINTRESOURCEA(10);

// A bitmap resource holds a device-independent bitmap: the BITMAPINFOHEADER,
// the colour table, then the pixels, as a ".bmp" file without its 14-byte
// file header.
struct SResourceEntry {
    WORD type;
    WORD id;
    const BYTE* data;
    DWORD size;
};

// What a resource library's handle points at.
struct SResourceModule {
    DWORD magic; // kResourceModuleMagic
    const SResourceEntry* entries;
    DWORD count;
};
inline constexpr DWORD kResourceModuleMagic = 0x53455251; // "QRES"

inline HMODULE ResourceModuleHandle(const SResourceModule& module)
{
    return const_cast<SResourceModule*>(&module);
}

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = HANDLE;

// The resource of that type and number; null with the last error
// ERROR_RESOURCE_DATA_NOT_FOUND for a module without resources (the program
// itself, a null handle), ERROR_RESOURCE_TYPE_NOT_FOUND or
// ERROR_RESOURCE_NAME_NOT_FOUND when the table has no such entry.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
// The resource's data stay where the library keeps them: loading and locking
// only hand out their address, and nothing needs freeing.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

} // namespace Qvt::Win32
