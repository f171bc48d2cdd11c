/*
 * Copies a file through the Win32 file calls, so share modes apply. CopyFileA checks source and
 * target by their attributes, opens the source sharing only reads and the target sharing nothing,
 * and CopyContent streams the bytes and then the last-write time. Permission bits follow through
 * CopyFileSecurityA, and any failure after the target opened deletes it.
 */
#include "Platform/Win32/FileCopyApi.h"

#include <memory>
#include <new>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"

namespace Qvt::Win32 {
namespace {

// A 3 MiB file takes three full reads, then a fourth that answers 0.
constexpr DWORD kChunkSize = 1 << 20;

struct SHandleCloser {
    void operator()(void* handle) const { CloseHandle(handle); }
};
using CHandle = std::unique_ptr<void, SHandleCloser>;

CHandle Opened(HANDLE handle)
{
    return CHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The bytes, then the last-write time, of `from` into `to`.
BOOL CopyContent(HANDLE from, HANDLE to)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(from, &information))
        return FALSE;
    // With nothrow, a failed allocation becomes ERROR_NOT_ENOUGH_MEMORY rather than an exception.
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunkSize]);
    if (!buffer)
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    for (;;) {
        DWORD read = 0, written = 0;
        if (!ReadFile(from, buffer.get(), kChunkSize, &read, nullptr))
            return FALSE;
        if (read == 0)
            break;
        if (!WriteFile(to, buffer.get(), read, &written, nullptr))
            return FALSE;
    }
    // Stamped after the last write, since each write moves the target's last-write time.
    return SetFileTime(to, nullptr, nullptr, &information.ftLastWriteTime);
}

} // namespace

BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists)
{
    const DWORD attributes = GetFileAttributesA(existingFileName);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return FailWith(ERROR_ACCESS_DENIED);
    const CHandle from = Opened(CreateFileA(existingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from)
        return FALSE;
    // Checked before the open, so a refused target is left untouched; CREATE_NEW still fails if
    // the name appears in between.
    const DWORD target = GetFileAttributesA(newFileName);
    if (target != INVALID_FILE_ATTRIBUTES && failIfExists)
        return FailWith(ERROR_FILE_EXISTS);
    if (target != INVALID_FILE_ATTRIBUTES && (target & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return FailWith(ERROR_ACCESS_DENIED);
    CHandle to = Opened(CreateFileA(newFileName, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!to)
        return FALSE;
    if (CopyContent(from.get(), to.get()) && CopyFileSecurityA(existingFileName, newFileName))
        return TRUE;
    // Saved first, since closing and deleting may overwrite the last error; the target is closed
    // before DeleteFileA, which fails while it is open.
    const DWORD error = GetLastError();
    to.reset();
    DeleteFileA(newFileName);
    return FailWith(error);
}

} // namespace Qvt::Win32
