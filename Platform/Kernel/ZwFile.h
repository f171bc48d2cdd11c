// The kernel's file calls over POSIX files. An object name "\??\X:\..." or
// "\??\UNC\server\share\..." is the Windows path after the prefix, resolved to
// a Linux path only through Platform/Text (the drive map); a share without a
// mapping answers STATUS_BAD_NETWORK_PATH. The open runs with the calling
// thread's file-system identity, so a thread that impersonates a user opens
// files with that user's rights. Share access is Windows' (the markers of
// Platform/Win32's files, so opens through either layer see each other).
//
// Handles are synchronous: each read and write names its byte offset. A read
// at or past the end of the file answers STATUS_END_OF_FILE; one that crosses
// the end succeeds with fewer bytes (IoStatusBlock.Information). An open
// without intermediate buffering needs offsets and lengths that are whole
// sectors (512 bytes), else STATUS_INVALID_PARAMETER; the data still goes
// through the host's cache. All of it below dispatch level only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

// Access rights.
inline constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
inline constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
inline constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;
inline constexpr ACCESS_MASK FILE_READ_EA = 0x0008;
inline constexpr ACCESS_MASK FILE_WRITE_EA = 0x0010;
inline constexpr ACCESS_MASK FILE_EXECUTE = 0x0020;
inline constexpr ACCESS_MASK FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr ACCESS_MASK FILE_WRITE_ATTRIBUTES = 0x0100;
inline constexpr ACCESS_MASK FILE_GENERIC_READ =
    STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE;
inline constexpr ACCESS_MASK FILE_GENERIC_WRITE = STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES |
                                                  FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE;

inline constexpr ULONG FILE_SHARE_READ = 0x1;
inline constexpr ULONG FILE_SHARE_WRITE = 0x2;
inline constexpr ULONG FILE_SHARE_DELETE = 0x4;

inline constexpr ULONG FILE_ATTRIBUTE_NORMAL = 0x80;

// Create dispositions, and what IoStatusBlock.Information says was done.
inline constexpr ULONG FILE_SUPERSEDE = 0;
inline constexpr ULONG FILE_OPEN = 1;
inline constexpr ULONG FILE_CREATE = 2;
inline constexpr ULONG FILE_OPEN_IF = 3;
inline constexpr ULONG FILE_OVERWRITE = 4;
inline constexpr ULONG FILE_OVERWRITE_IF = 5;
inline constexpr ULONG FILE_SUPERSEDED = 0;
inline constexpr ULONG FILE_OPENED = 1;
inline constexpr ULONG FILE_CREATED = 2;
inline constexpr ULONG FILE_OVERWRITTEN = 3;

// Create options.
inline constexpr ULONG FILE_DIRECTORY_FILE = 0x00000001;
inline constexpr ULONG FILE_WRITE_THROUGH = 0x00000002;
inline constexpr ULONG FILE_SEQUENTIAL_ONLY = 0x00000004;
inline constexpr ULONG FILE_NO_INTERMEDIATE_BUFFERING = 0x00000008;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_ALERT = 0x00000010;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;
inline constexpr ULONG FILE_RANDOM_ACCESS = 0x00000800;

// The sector that unbuffered transfers are whole multiples of.
inline constexpr ULONG kFileSectorSize = 512;

enum FILE_INFORMATION_CLASS : ULONG { FileStandardInformation = 5 };

struct FILE_STANDARD_INFORMATION {
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
};
static_assert(sizeof(FILE_STANDARD_INFORMATION) == 24);

using PIO_APC_ROUTINE = void (*)(PVOID apcContext, PIO_STATUS_BLOCK ioStatusBlock, ULONG reserved);

// Regular files only (FILE_DIRECTORY_FILE: STATUS_NOT_SUPPORTED), named
// without a root directory; a device's name and a bare drive letter open as
// ZwDevice.h says. No extended attributes; the allocation size is
// not used.
NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG createDisposition, ULONG createOptions, PVOID eaBuffer,
                      ULONG eaLength);

// `event` and `apcRoutine` must be null; `byteOffset` must be given.
NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                    PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                    PULONG key);
// A disk that fills up answers STATUS_DISK_FULL with the bytes written so far.
NTSTATUS ZwWriteFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                     PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                     PULONG key);

// Makes the file's data written so far durable (fdatasync): a handle
// without write access answers STATUS_ACCESS_DENIED.
NTSTATUS ZwFlushBuffersFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock);

// FileStandardInformation only.
NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass);

} // namespace Nt

namespace Nt::Host {

// What a ZwCreateFile call asked for, as a test sees it.
struct SFileCreateCall {
    std::string name; // the object name, UTF-8
    ULONG objectAttributes = 0;
    ACCESS_MASK desiredAccess = 0;
    ULONG fileAttributes = 0;
    ULONG shareAccess = 0;
    ULONG createDisposition = 0;
    ULONG createOptions = 0;
    bool allocationSize = false;     // one was given
    bool extendedAttributes = false; // a buffer was given

    bool operator==(const SFileCreateCall&) const = default;
};

// Every ZwCreateFile call is shown to `observer` before it does anything
// (an empty function stops that). Combined with a planted fault, the call
// touches no file at all.
void ObserveFileCreates(std::function<void(const SFileCreateCall&)> observer);

// A change the file calls made to a file: the bytes a write moved (those of
// a write that failed part way included), or a sync that succeeded.
struct SFileChange {
    enum class EKind : uint8_t { Write, Sync };
    EKind kind = EKind::Write;
    std::string name; // the object name, UTF-8
    LONGLONG offset = 0;
    std::vector<UCHAR> bytes;
};

// Every change is shown to `recorder` once it is made, in the order made
// (an empty function stops that): the journal from which a test rebuilds
// what a power cut at any point would have left on the disk.
void RecordFileChanges(std::function<void(const SFileChange&)> recorder);

} // namespace Nt::Host
