/*
 * Carries the wipe's file seam onto Win32 calls. Inspect classifies a name through an access-0
 * open that does not follow reparse points, and falls back to its attributes when that open fails.
 * OpenExclusive opens a target sharing nothing and hands back a CWipeFile that owns the handle,
 * and Delete removes a file by name. ReadFacts gives both opens the kind, the volume-and-index
 * identity and the 64-bit size. CWipeFile tracks its own file position, so writes that continue
 * where the last one ended skip the seek.
 */
#include "QvtCoreDLL/ImageWiper/WipeFiles.h"

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"

namespace Qvt {

using namespace Qvt::Win32;

namespace {

CErrorState LastError(int32_t code)
{
    // Reads the system error at once, before any later Win32 call can replace it.
    return CErrorState(code, GetLastError());
}

// What an open handle is: a regular file with its identity and size, or
// something else.
bool ReadFacts(HANDLE handle, SWipeFileFacts& facts)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information))
        return false;
    facts.kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) ? EWipeFileKind::Other
                                                                        : EWipeFileKind::Regular;
    // The two 32-bit halves join into one index: high 1 and low 5 give 0x100000005.
    facts.identity = {information.dwVolumeSerialNumber,
                      (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    facts.size = (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    return true;
}

class CWipeFile final : public IWipeFile {
public:
    explicit CWipeFile(HANDLE handle) : mHandle(handle) {}
    ~CWipeFile() override { Close(); }
    CWipeFile(const CWipeFile&) = delete;
    CWipeFile& operator=(const CWipeFile&) = delete;

    CErrorState Write(const void* buffer, uint64_t position, uint32_t count) override
    {
        // A wipe writes each pass front to back: the pointer is moved only
        // where a pass begins.
        if (position != mPosition) {
            LONG high = static_cast<LONG>(position >> 32);
            // SetFilePointer takes the low 32 bits as its distance and the high 32 through `high`.
            // Since INVALID_SET_FILE_POINTER can be a real low half, only a set last error means
            // failure.
            if (SetFilePointer(mHandle, static_cast<LONG>(position), &high, FILE_BEGIN) ==
                    INVALID_SET_FILE_POINTER &&
                GetLastError() != NO_ERROR)
                return LastError(eQvtError_FileWrite);
            mPosition = position;
        }
        DWORD written = 0;
        const BOOL ok = WriteFile(mHandle, buffer, count, &written, nullptr);
        // The position grows by what was really written, so after a short write the next call at
        // the expected offset seeks first.
        mPosition += written;
        return ok ? CErrorState() : LastError(eQvtError_FileWrite);
    }

    CErrorState Flush() override
    {
        return FlushFileBuffers(mHandle) ? CErrorState() : LastError(eQvtError_FileOperation);
    }

    void Close() override
    {
        if (mHandle != INVALID_HANDLE_VALUE)
            CloseHandle(mHandle);
        // Reset after closing, so a second Close, or the destructor after Close, does nothing.
        mHandle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE mHandle;
    uint64_t mPosition = 0;
};

} // namespace

SWipeFileFacts CWipeFileSystem::Inspect(const std::string& path)
{
    // Access 0 only asks about the file, so no other open keeps it out.
    SWipeFileFacts facts;
    const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            facts.kind = EWipeFileKind::Missing;
            break;
        case ERROR_CANT_RESOLVE_FILENAME:
            facts.kind = EWipeFileKind::Link;
            break;
        default: {
            // A folder, or what cannot be opened at all (a socket), still
            // says what it is.
            const DWORD attributes = GetFileAttributesA(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES)
                facts.kind = EWipeFileKind::Unreadable;
            else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                facts.kind = EWipeFileKind::Folder;
            else if (attributes & FILE_ATTRIBUTE_DEVICE)
                facts.kind = EWipeFileKind::Other;
            else
                facts.kind = EWipeFileKind::Unreadable;
        }
        }
        return facts;
    }
    if (!ReadFacts(handle, facts))
        facts.kind = EWipeFileKind::Unreadable;
    // Closed at once, so this look does not hold the file against the wipe's later exclusive open.
    CloseHandle(handle);
    return facts;
}

CErrorState CWipeFileSystem::OpenExclusive(const std::string& path, std::unique_ptr<IWipeFile>& file,
                                           SWipeFileFacts& facts)
{
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return LastError(eQvtError_FileOpen);
    file = std::make_unique<CWipeFile>(handle);
    // The handle already belongs to `file` before ReadFacts runs, so when the facts fail the
    // caller still releases it by closing or destroying `file`.
    return ReadFacts(handle, facts) ? CErrorState() : LastError(eQvtError_FileOperation);
}

CErrorState CWipeFileSystem::Delete(const std::string& path)
{
    return DeleteFileA(path.c_str()) ? CErrorState() : LastError(eQvtError_FileOperation);
}

} // namespace Qvt
