/*
 * Carries out each CFileImp call with a Win32 file call on mHandle. A failure becomes a
 * CErrorState whose system word is GetLastError(). Every read and write first moves the file
 * pointer with Seek, so callers give absolute 64-bit positions and a pointer left by an earlier
 * call never matters. Open stores the path before it tries to open the file, and Close resets the
 * handle, the flags and the open state together.
 */
#include "Shared/Common/QvtWin32/FileImpWin32.h"

#include "Base/LastError.h"
#include "Base/QvtAssert.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"

namespace Qvt {

using namespace Qvt::Win32;

namespace {

CErrorState LastError(int32_t code)
{
    // Must be called right after the failing Win32 call, before anything else can change the last
    // error.
    return CErrorState(code, GetLastError());
}

} // namespace

CFileImpWin32::CFileImpWin32() : mHandle(INVALID_HANDLE_VALUE) {}

CFileImpWin32::~CFileImpWin32()
{
    if (IsOpened())
        IgnoreError(Close(), "a destructor has nobody to tell");
}

CErrorState CFileImpWin32::GetSize(uint64_t* size)
{
    QVT_ASSERT(IsOpened());
    DWORD high = 0;
    const DWORD low = GetFileSize(mHandle, &high);
    // The low word of a real size can be all ones, so only a last error other than NO_ERROR marks
    // a failure.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return LastError(eQvtError_FileOperation);
    *size = (uint64_t{high} << 32) | low;
    return {};
}

CErrorState CFileImpWin32::GetFileIndex(uint64_t* index)
{
    QVT_ASSERT(IsOpened());
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(mHandle, &information))
        return LastError(eQvtError_FileOperation);
    *index = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    return {};
}

CErrorState CFileImpWin32::SetCompression(bool on)
{
    QVT_ASSERT(IsOpened());
    WORD format = on ? COMPRESSION_FORMAT_DEFAULT : COMPRESSION_FORMAT_NONE;
    DWORD returned = 0;
    if (!DeviceIoControl(mHandle, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr))
        return LastError(eQvtError_FileCompression);
    return {};
}

CErrorState CFileImpWin32::SetLength(uint64_t length)
{
    QVT_ASSERT(IsOpened());
    // SetEndOfFile cuts or extends the file at the current pointer, so the pointer is moved to
    // `length` first.
    if (CErrorState error = Seek(length); error.IsError())
        return error;
    if (!SetEndOfFile(mHandle))
        return LastError(eQvtError_FileOperation);
    return {};
}

CErrorState CFileImpWin32::Flush()
{
    QVT_ASSERT(IsOpened());
    if (!FlushFileBuffers(mHandle))
        return LastError(eQvtError_FileOperation);
    return {};
}

CErrorState CFileImpWin32::Open(const char* path, uint32_t openFlags)
{
    QVT_ASSERT(!IsOpened());
    QVT_ASSERT(NULL != path);
    // The path is kept before the open, so a failed open still reports the path it tried.
    if (CErrorState error = mPath.SetText(path); error.IsError())
        return error;

    const DWORD access = (openFlags & CFILE_READ_ONLY) ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    DWORD share = (openFlags & CFILE_EXCLUSIVE) ? 0 : FILE_SHARE_READ;
    if (openFlags & CFILE_SHARE_WRITE)
        share |= FILE_SHARE_WRITE;
    // CREATE_ALWAYS is tested first, so with both flags set the file is created or emptied.
    const DWORD disposition = (openFlags & CFILE_CREATE_ALWAYS) ? CREATE_ALWAYS
                              : (openFlags & CFILE_OPEN_ALWAYS) ? OPEN_ALWAYS
                                                                : OPEN_EXISTING;
    const DWORD attributes = (openFlags & CFILE_NO_BUFFERING)
                                 ? FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN
                                 : FILE_FLAG_SEQUENTIAL_SCAN;

    const HANDLE handle = CreateFileA(path, access, share, nullptr, disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return LastError(eQvtError_FileOpen);
    mHandle = handle;
    mOpened = true;
    mOpenFlags = openFlags;
    return {};
}

CErrorState CFileImpWin32::Close()
{
    QVT_ASSERT(IsOpened());
    // A failed CloseHandle only trips the assertion; the object is marked closed anyway and the
    // result is success.
    const BOOL closed = CloseHandle(mHandle);
    QVT_ASSERT(closed);
    mOpened = false;
    mHandle = INVALID_HANDLE_VALUE;
    mOpenFlags = 0;
    return {};
}

CErrorState CFileImpWin32::Delete(const char* path)
{
    QVT_ASSERT(path);
    if (!DeleteFileA(path))
        return LastError(eQvtError_FileOperation);
    return {};
}

CErrorState CFileImpWin32::Move(const char* oldPath, const char* newPath)
{
    QVT_ASSERT(oldPath);
    QVT_ASSERT(newPath);
    if (!MoveFileA(oldPath, newPath))
        return LastError(eQvtError_FileOperation);
    return {};
}

CErrorState CFileImpWin32::Read(void* buf, uint64_t position, uint32_t count, uint32_t* moved)
{
    QVT_ASSERT(IsOpened());
    QVT_ASSERT(NULL != buf);
    *moved = 0;
    if (CErrorState error = Seek(position); error.IsError())
        return error;
    // A read at or past the end succeeds with fewer bytes or none, so `moved`, not the result,
    // tells how much arrived.
    DWORD read = 0;
    const BOOL ok = ReadFile(mHandle, buf, count, &read, nullptr);
    *moved = read;
    if (!ok)
        return LastError(eQvtError_FileRead);
    return {};
}

CErrorState CFileImpWin32::Write(const void* buf, uint64_t position, uint32_t count)
{
    QVT_ASSERT(IsOpened());
    QVT_ASSERT(NULL != buf);
    if (CErrorState error = Seek(position); error.IsError())
        return error;
    DWORD written = 0;
    if (!WriteFile(mHandle, buf, count, &written, nullptr))
        return LastError(eQvtError_FileWrite);
    // WriteFile can report success after writing fewer bytes than asked; such a short write is
    // reported as a full disk.
    if (written != count)
        return CErrorState(eQvtError_FileWrite, ERROR_DISK_FULL);
    return {};
}

CErrorState CFileImpWin32::Seek(uint64_t position)
{
    // Example: 0x140000000 splits into a high half of 1 and a low half of 0x40000000.
    // SetFilePointer joins the two halves into one 64-bit offset from the start.
    LONG high = static_cast<LONG>(position >> 32);
    const DWORD low = SetFilePointer(mHandle, static_cast<LONG>(position & 0xFFFFFFFF), &high, FILE_BEGIN);
    // As with GetFileSize, a low result of all ones is a valid offset unless the last error says
    // otherwise.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return LastError(eQvtError_FileOperation);
    return {};
}

} // namespace Qvt
