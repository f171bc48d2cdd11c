// The global heap as the clipboard and drag-and-drop media use it: movable
// blocks that know their size, locked for their address.
#pragma once

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

using HGLOBAL = HANDLE;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A block of `bytes`; null when memory runs out.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's bytes (blocks never move here); null for a null handle.
LPVOID GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
// The size the block was made with; 0 for a null handle.
SIZE_T GlobalSize(HGLOBAL memory);
// Null on success, as the platform answers.
HGLOBAL GlobalFree(HGLOBAL memory);

} // namespace Qvt::Win32
