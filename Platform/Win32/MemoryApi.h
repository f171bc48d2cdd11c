// Named file mappings backed by the page file, their views, and the local
// heap (LocalAlloc, LocalFree) that the security calls allocate from.
//
// A mapping is a named object (NamedObjectFile.h): its bytes are shared by
// every process that opens the name and live while a handle or a view of it
// is open anywhere; a new one is zero-filled. Names follow the rules of the
// named mutexes (SyncApi.h), in the same namespace.
#pragma once

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// Page protections and view access rights.
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD FILE_MAP_COPY = 0x0001;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Views start at multiples of this.
inline constexpr DWORD kAllocationGranularity = 0x10000;

// Creates the named mapping of `maximumSizeHigh`:`maximumSizeLow` bytes (last
// error 0), or opens the live mapping of that name, whatever its size (last
// error ERROR_ALREADY_EXISTS). Only the page file backs mappings here:
// another `file` than INVALID_HANDLE_VALUE, no name or another protection
// than PAGE_READWRITE fail with ERROR_NOT_SUPPORTED; a size of 0 with
// ERROR_INVALID_PARAMETER. Security as for CreateMutexA: open to every user
// when the attributes grant Everyone all access to a section.
HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* securityAttributes, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);

// Opens the live mapping of that name: ERROR_FILE_NOT_FOUND when there is
// none, ERROR_INVALID_HANDLE when another kind of object holds the name.
// FILE_MAP_READ alone opens it for reading.
HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);

// Maps `bytes` of the mapping from the offset (0: to its end). The offset is a
// multiple of kAllocationGranularity (else ERROR_MAPPED_ALIGNMENT); a view
// past the end fails with ERROR_ACCESS_DENIED, as does writing through a
// mapping opened for reading. FILE_MAP_COPY alone is not supported. A view
// keeps the mapping alive after its handle is closed.
LPVOID MapViewOfFile(HANDLE fileMappingObject, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap);

// Unmaps the view that starts at `baseAddress`; another address fails with
// ERROR_INVALID_ADDRESS.
BOOL UnmapViewOfFile(LPCVOID baseAddress);

// The local heap: fixed blocks only, zero-filled with LMEM_ZEROINIT.
using HLOCAL = void*;
inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Null with ERROR_NOT_ENOUGH_MEMORY when memory runs out; another flag than
// those above: ERROR_INVALID_PARAMETER.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Frees a block of LocalAlloc (null is allowed); answers null.
HLOCAL LocalFree(HLOCAL memory);

} // namespace Qvt::Win32
