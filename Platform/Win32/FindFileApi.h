// The Win32 folder search: FindFirstFileA opens a search for a pattern and
// answers its first entry, FindNextFileA each further one, FindClose ends
// it. A pattern is a Windows path (code page 936) whose last name is either
// a plain name, which finds that file or folder itself, or holds the
// wildcards * and ?, which find every entry of its folder whose name
// matches without regard to case ("*.*" and "*" match every name, dot-names
// included, and "." and ".." come first).
//
// Entries come in the order NTFS keeps a folder: by their names upper-cased
// as UTF-16, so the order is the same on every machine. What an entry
// reports comes from lstat: FILE_ATTRIBUTE_DIRECTORY for a folder, else
// FILE_ATTRIBUTE_READONLY when its owner may not write it, else
// FILE_ATTRIBUTE_ARCHIVE; its times; its size. A symbolic link reports what
// it points to, with FILE_ATTRIBUTE_REPARSE_POINT added; a link that points
// nowhere is not listed. Neither a hidden nor a system bit is ever set.
#pragma once

#include "Base/Win32Types.h"
#include "Platform/Win32/FileApi.h"

namespace Qvt::Win32 {

inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAA) == 320);

// Opens a search and fills `data` with its first entry. INVALID_HANDLE_VALUE
// with the last error when it finds nothing: ERROR_FILE_NOT_FOUND when the
// folder holds no match, ERROR_PATH_NOT_FOUND when the folder is not there,
// or the error of the folder's reading (ERROR_ACCESS_DENIED, ...), or of
// the first entry's name (below).
HANDLE FindFirstFileA(LPCSTR fileName, WIN32_FIND_DATAA* data);

// The search's next entry. FALSE with ERROR_NO_MORE_FILES at the end; with
// ERROR_NO_UNICODE_TRANSLATION for a name that code page 936 cannot hold and
// with ERROR_INVALID_NAME for one that a Windows name cannot hold (\ / : *
// ? " < > | or a control character), so that no name is ever altered; the
// search goes on with the entry after it.
BOOL FindNextFileA(HANDLE findFile, WIN32_FIND_DATAA* data);

// Ends a search; FALSE with ERROR_INVALID_HANDLE for what is not one.
BOOL FindClose(HANDLE findFile);

} // namespace Qvt::Win32
