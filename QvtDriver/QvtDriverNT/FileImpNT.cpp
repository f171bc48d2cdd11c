/*
 * Implements the kernel file over the Zw create, read, write, flush, query and close calls on one
 * handle. Open turns the stored path into an NT object name with ObjectNameOf and maps the open
 * flags to access, share, disposition and options. It records the handle, the opened state and the
 * flags only on success, and Close clears them again only when the handle closes. Every Zw failure
 * becomes an error carrying the NTSTATUS as its system error.
 */
#include "QvtDriver/QvtDriverNT/FileImpNT.h"

#include "Base/QvtAssert.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/ZwFile.h"
#include "QvtDriver/QvtDriverNT/CountedString.h"

namespace Qvt {
namespace {

CErrorState StatusError(int32_t code, Nt::NTSTATUS status)
{
    return CErrorState(code, static_cast<uint32_t>(status));
}

// The object name of a stored path. A network path starts with two
// backslashes and holds more than two in all; it is counted on the Unicode
// text, where no second byte of a double-byte character can pass for one.
CErrorState ObjectNameOf(const char* path, CQvtCountedString& name)
{
    // The stored path is converted to a counted Unicode string first; a conversion failure is
    // answered as it is.
    CQvtCountedString windowsPath(path);
    if (windowsPath.IsError())
        return windowsPath.ErrorState();
    const Nt::UNICODE_STRING& text = windowsPath.View();
    // Length is in bytes, so halving it gives the count of UTF-16 units.
    const uint32_t length = text.Length / 2;
    uint32_t backslashes = 0;
    for (uint32_t i = 0; i < length; ++i)
        backslashes += text.Buffer[i] == u'\\';
    // Example: \\server\share\a.img has four backslashes and is a network path; \\server alone has
    // two and is not.
    const bool network = length >= 2 && text.Buffer[0] == u'\\' && text.Buffer[1] == u'\\' && backslashes > 2;
    if (!network) {
        if (CErrorState error = name.AssignWide(u"\\??\\"); error.IsError())
            return error;
        return name.Append(text);
    }
    if (CErrorState error = name.AssignWide(u"\\??\\UNC\\"); error.IsError())
        return error;
    const Nt::UNICODE_STRING share{static_cast<Nt::USHORT>(text.Length - 4),
                                   static_cast<Nt::USHORT>(text.MaximumLength - 4), text.Buffer + 2};
    return name.Append(share);
}

} // namespace

CFileImpNT::~CFileImpNT()
{
    if (IsOpened())
        IgnoreError(Close(), "a destructor has nobody to tell");
}

CErrorState CFileImpNT::GetSize(uint64_t* size)
{
    QVT_ASSERT(IsOpened());
    Nt::FILE_STANDARD_INFORMATION information;
    Nt::IO_STATUS_BLOCK ioStatus;
    // Only the end of file is used; *size is left untouched on failure.
    const Nt::NTSTATUS status = Nt::ZwQueryInformationFile(mHandle, &ioStatus, &information, sizeof information,
                                                           Nt::FileStandardInformation);
    if (!Nt::NT_SUCCESS(status))
        return StatusError(eQvtError_FileOperation, status);
    *size = static_cast<uint64_t>(information.EndOfFile.QuadPart);
    return {};
}

CErrorState CFileImpNT::GetFileIndex(uint64_t*)
{
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CFileImpNT::SetCompression(bool)
{
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CFileImpNT::SetLength(uint64_t)
{
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CFileImpNT::Flush()
{
    QVT_ASSERT(IsOpened());
    Nt::IO_STATUS_BLOCK ioStatus;
    const Nt::NTSTATUS status = Nt::ZwFlushBuffersFile(mHandle, &ioStatus);
    if (!Nt::NT_SUCCESS(status))
        return StatusError(eQvtError_FileWrite, status);
    return {};
}

CErrorState CFileImpNT::Open(const char* path, uint32_t openFlags)
{
    QVT_ASSERT(!IsOpened());
    QVT_ASSERT(NULL != path);
    // The path is remembered before the open is tried, so it stays set even when the open fails.
    if (CErrorState error = mPath.SetText(path); error.IsError())
        return error;

    CQvtCountedString name;
    // An out-of-memory error passes through as it is; any other failure building the name becomes
    // eQvtError_FileOpen with the same system error.
    if (CErrorState error = name.IsError() ? name.ErrorState() : ObjectNameOf(path, name); error.IsError())
        return error.ErrorCode() == eQvtError_OutOfMemory ? error : CErrorState(eQvtError_FileOpen, error.SystemError());

    Nt::OBJECT_ATTRIBUTES attributes;
    Nt::InitializeObjectAttributes(&attributes, name.Counted(), Nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    // CFILE_READ_ONLY asks for read access only; without it the file is opened for reading and
    // writing.
    const Nt::ACCESS_MASK access = (openFlags & CFILE_READ_ONLY) ? Nt::FILE_GENERIC_READ
                                                                 : Nt::FILE_GENERIC_READ | Nt::FILE_GENERIC_WRITE;
    // Exclusive drops all sharing, but CFILE_SHARE_WRITE is still added afterwards, so exclusive
    // together with share-write shares writes only.
    Nt::ULONG share = (openFlags & CFILE_EXCLUSIVE) ? 0 : Nt::FILE_SHARE_READ;
    if (openFlags & CFILE_SHARE_WRITE)
        share |= Nt::FILE_SHARE_WRITE;
    // FILE_OPEN_IF creates a missing file; plain FILE_OPEN fails on one.
    const Nt::ULONG disposition = (openFlags & CFILE_OPEN_ALWAYS) ? Nt::FILE_OPEN_IF : Nt::FILE_OPEN;
    // Synchronous non-alertable I/O makes each read and write complete before its Zw call returns,
    // and random access is given as a hint for caching.
    Nt::ULONG options = Nt::FILE_RANDOM_ACCESS | Nt::FILE_NON_DIRECTORY_FILE | Nt::FILE_SYNCHRONOUS_IO_NONALERT;
    if (openFlags & CFILE_NO_BUFFERING)
        options |= Nt::FILE_NO_INTERMEDIATE_BUFFERING;

    Nt::HANDLE handle = nullptr;
    Nt::IO_STATUS_BLOCK ioStatus;
    const Nt::NTSTATUS status = Nt::ZwCreateFile(&handle, access, &attributes, &ioStatus, nullptr,
                                                 Nt::FILE_ATTRIBUTE_NORMAL, share, disposition, options, nullptr, 0);
    if (!Nt::NT_SUCCESS(status))
        return StatusError(eQvtError_FileOpen, status);
    // State changes only after a successful create, so a failed Open leaves the object closed.
    mHandle = handle;
    mOpened = true;
    mOpenFlags = openFlags;
    return {};
}

CErrorState CFileImpNT::Close()
{
    QVT_ASSERT(IsOpened());
    const Nt::NTSTATUS status = Nt::ZwClose(mHandle);
    if (!Nt::NT_SUCCESS(status))
        return StatusError(eQvtError_FileOperation, status);
    mOpened = false;
    mHandle = nullptr;
    mOpenFlags = 0;
    return {};
}

CErrorState CFileImpNT::Delete(const char*)
{
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CFileImpNT::Move(const char*, const char*)
{
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CFileImpNT::Read(void* buf, uint64_t position, uint32_t count, uint32_t* moved)
{
    QVT_ASSERT(IsOpened());
    QVT_ASSERT(NULL != buf);
    *moved = 0;
    Nt::IO_STATUS_BLOCK ioStatus;
    Nt::LARGE_INTEGER offset;
    // The unsigned position is reinterpreted as the signed offset the Zw call takes; *moved was
    // zeroed first, so a failure reports no bytes moved.
    offset.QuadPart = static_cast<Nt::LONGLONG>(position);
    const Nt::NTSTATUS status =
        Nt::ZwReadFile(mHandle, nullptr, nullptr, nullptr, &ioStatus, buf, count, &offset, nullptr);
    if (!Nt::NT_SUCCESS(status))
        return StatusError(eQvtError_FileRead, status);
    *moved = static_cast<uint32_t>(ioStatus.Information);
    return {};
}

CErrorState CFileImpNT::Write(const void* buf, uint64_t position, uint32_t count)
{
    QVT_ASSERT(IsOpened());
    QVT_ASSERT(NULL != buf);
    Nt::IO_STATUS_BLOCK ioStatus;
    Nt::LARGE_INTEGER offset;
    offset.QuadPart = static_cast<Nt::LONGLONG>(position);
    const Nt::NTSTATUS status = Nt::ZwWriteFile(mHandle, nullptr, nullptr, nullptr, &ioStatus,
                                                const_cast<void*>(buf), count, &offset, nullptr);
    if (!Nt::NT_SUCCESS(status))
        return StatusError(eQvtError_FileWrite, status);
    // A write that stops short (the disk is full) has lost data: never a success.
    if (ioStatus.Information != count)
        return StatusError(eQvtError_FileWrite, Nt::STATUS_DISK_FULL);
    return {};
}

} // namespace Qvt
