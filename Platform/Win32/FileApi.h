// The Win32 file calls over POSIX files: CreateFileA with Windows' share
// modes (ShareAccess.h), synchronous reads and writes at the handle's file
// pointer, size, length, flush, file identity, delete, move and the one file
// system control the system sends (FSCTL_SET_COMPRESSION). Paths are Windows
// paths in code page 936; each call converts them to a Linux path first, and a
// path that cannot be converted fails the call with the conversion's reason.
#pragma once

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// Dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes and flags. Buffering flags are hints to the page cache here.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x00000040;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
inline constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x00000800;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
// Opens the name itself: a symbolic link is not followed. A link holds no
// data to read or write here, so opening one fails with
// ERROR_CANT_RESOLVE_FILENAME.
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;

// Move methods of SetFilePointer.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

// FSCTL_SET_COMPRESSION takes a 16-bit format: none, or the default.
inline constexpr DWORD FSCTL_SET_COMPRESSION = 0x0009C040;
inline constexpr WORD COMPRESSION_FORMAT_NONE = 0;
inline constexpr WORD COMPRESSION_FORMAT_DEFAULT = 1;

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52);

// Opens or creates a file. Success sets the last error to ERROR_ALREADY_EXISTS
// when CREATE_ALWAYS or OPEN_ALWAYS found the file, else to 0. An open that
// conflicts with another open of the file, in this process or another, fails
// with ERROR_SHARING_VIOLATION and changes nothing (CREATE_ALWAYS truncates
// only once the open is granted). Directories are refused (ERROR_ACCESS_DENIED)
// unless FILE_FLAG_BACKUP_SEMANTICS opens an existing one, for its times: such
// a handle reads and writes no data, and a folder holds no share modes; a
// template file is not supported. An open never waits: a FIFO without a peer
// opens at once (its reads and writes then wait as usual). Access 0 opens a
// file only to ask about it, which no share mode rules out.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// Reads up to `count` bytes at the file pointer, retrying partial reads; fewer
// bytes only at the end of the file (0 there, still TRUE). Overlapped reads
// are not supported on files (ERROR_INVALID_PARAMETER).
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, OVERLAPPED* overlapped);

// Writes all `count` bytes at the file pointer or fails: a write the file
// system cannot complete fails with ERROR_DISK_FULL, `written` telling how
// many bytes reached the file.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, OVERLAPPED* overlapped);

// Moves the file pointer; with `distanceHigh` the distance is 64 bits and the
// new position's high word comes back there. Success sets the last error to 0,
// so that a position whose low word is INVALID_SET_FILE_POINTER can be told
// from a failure.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);

// The size's low word (high word through `sizeHigh`); success sets the last
// error to 0, as for SetFilePointer.
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);

// The attributes are FILE_ATTRIBUTE_DEVICE for what is not a regular file
// (a FIFO, a device), else FILE_ATTRIBUTE_READONLY or FILE_ATTRIBUTE_NORMAL;
// the volume serial number and the file index tell files apart.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);

// The attributes of a file or folder by name: FILE_ATTRIBUTE_DIRECTORY for a
// folder, FILE_ATTRIBUTE_DEVICE for what is neither (a FIFO, a socket, a
// device), FILE_ATTRIBUTE_READONLY when its owner may not write it,
// FILE_ATTRIBUTE_COMPRESSED when the file system keeps it compressed (its
// inode's compression flag, which few Linux file systems set), else
// FILE_ATTRIBUTE_NORMAL. INVALID_FILE_ATTRIBUTES with the last error when
// the name is not there.
DWORD GetFileAttributesA(LPCSTR fileName);

// For tests on file systems that never compress: the file `fileName` names
// (the file, not the name) reports FILE_ATTRIBUTE_COMPRESSED until its
// compression is switched off through FSCTL_SET_COMPRESSION; a non-zero
// `clearError` makes that switch fail with it instead, and the file stays
// marked. False when the file is not there. Marks are process-wide;
// ForgetCompressedFilesForTesting drops them all.
bool MarkCompressedForTesting(LPCSTR fileName, DWORD clearError);
void ForgetCompressedFilesForTesting();

// Sets a file's or folder's attributes by name. FILE_ATTRIBUTE_READONLY
// takes the write permissions from a file, and its absence gives the owner
// write permission back; a folder ignores it, as Windows does; other bits are
// ignored. FALSE with the last error when the name is not there.
BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes);

// Makes one folder (not its parents): ERROR_ALREADY_EXISTS when the name is
// taken, ERROR_PATH_NOT_FOUND when its parent is missing.
BOOL CreateDirectoryA(LPCSTR pathName, SECURITY_ATTRIBUTES* securityAttributes);

// Sets the last-access and last-write times of the file or folder behind the
// handle; a null time is left as it is. Linux keeps no settable creation
// time: that one is ignored.
BOOL SetFileTime(HANDLE file, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                 const FILETIME* lastWriteTime);

// Cuts or extends the file at the file pointer; needs write access.
BOOL SetEndOfFile(HANDLE file);

// Writes the file's data and metadata through to the disk; needs write access.
// On a volume of the driver host ("\\.\X:") the host flushes the volume
// (DriverDevice.h).
BOOL FlushFileBuffers(HANDLE file);

// Both fail with ERROR_SHARING_VIOLATION while the file is open (no open shares
// delete access). MoveFileA never replaces an existing file
// (ERROR_ALREADY_EXISTS) and does not move across file systems
// (ERROR_NOT_SAME_DEVICE).
BOOL DeleteFileA(LPCSTR fileName);
BOOL MoveFileA(LPCSTR existingFileName, LPCSTR newFileName);

// Flags of MoveFileExA.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// MoveFileA, with two flags (any other fails with ERROR_INVALID_PARAMETER).
// MOVEFILE_REPLACE_EXISTING puts the file in the place of an existing one in
// one step: readers of the name see the old file or the new one, never
// neither. A target that is a folder or read-only is refused
// (ERROR_ACCESS_DENIED), and so is one while an open of it, in any process,
// does not share delete access (ERROR_SHARING_VIOLATION). With
// MOVEFILE_WRITE_THROUGH the call returns once the move is on the disk (the
// target's folder flushed).
BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);

// The name of a new file in the folder `pathName`: the folder, "\", the
// first three characters of `prefixString`, a number in upper-case hex and
// ".TMP". With `unique` 0 the call picks a number whose name is free,
// creates that empty file (exclusively, so no other caller gets it) and
// answers the number; otherwise it only forms the name of `unique`'s low 16
// bits and answers `unique`. `tempFileName` holds MAX_PATH characters; a
// longer name fails with ERROR_FILENAME_EXCED_RANGE. 0 on failure.
inline constexpr DWORD MAX_PATH = 260;
UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefixString, UINT unique, LPSTR tempFileName);

// Gives the file `toFileName` the access rights of the file `fromFileName`,
// as copying a file's security descriptor did on Windows: here the owner's,
// group's and others' permission bits. A file that takes another's place
// keeps so who may read and write it.
BOOL CopyFileSecurityA(LPCSTR fromFileName, LPCSTR toFileName);

// Sends a control request to the object behind `device`. On a file:
// FSCTL_SET_COMPRESSION sets or clears the file system's compression flag;
// where the file system has none, clearing succeeds and setting fails with
// ERROR_INVALID_FUNCTION, as a FAT volume answers.
BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inSize,
                     LPVOID outBuffer, DWORD outSize, LPDWORD returned, OVERLAPPED* overlapped);

} // namespace Qvt::Win32
