/*
 * Implements page-file-backed named mappings over CNamedObjectFile: CreateFileMappingA and
 * OpenFileMappingA fill a request, OpenMapping opens the named file and wraps it in a
 * CFileMappingObject handle, and MapViewOfFile mmaps a range of that file's descriptor. Each view
 * is recorded in the process-wide CViewTable with a shared reference to the file, which
 * UnmapViewOfFile drops, so the file stays open while a handle or a view needs it. Every call
 * except LocalFree first asks TakeInjectedFailure for an error to report. LocalAlloc and LocalFree
 * sit on malloc, calloc and free.
 */
#include "Platform/Win32/MemoryApi.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FailureSeam.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/NamedObjectFile.h"
#include "Platform/Win32/SecurityApi.h"

namespace Qvt::Win32 {
namespace {

// A mapping handle, with the access it was opened for; waiting on it fails,
// as on Windows.
class CFileMappingObject final : public CKernelObject {
public:
    CFileMappingObject(std::shared_ptr<CNamedObjectFile> file, bool writable)
        : mFile(std::move(file)), mWritable(writable) {}
    const std::shared_ptr<CNamedObjectFile>& File() const { return mFile; }
    bool Writable() const { return mWritable; }

private:
    // Shared with every view of this mapping, each of which holds its own reference.
    std::shared_ptr<CNamedObjectFile> mFile;
    // Fixed at open; MapViewOfFile refuses write views when false.
    bool mWritable;
};

// The views this process has mapped, by base address. Each holds its
// mapping's file open.
class CViewTable {
public:
    static CViewTable& Get()
    {
        // Built on first use, which also registers the fork handlers once.
        static CViewTable table;
        return table;
    }

    // False when memory ran out.
    bool Add(void* base, size_t size, std::shared_ptr<CNamedObjectFile> file)
    {
        std::lock_guard lock(mLock);
        try {
            // emplace may throw bad_alloc for the new node; turning it into false lets the caller
            // unmap the view.
            mViews.emplace(base, SView{size, std::move(file)});
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Unmaps the view at `base`; false when there is none. Its file is
    // released outside the table's lock, since that may be its last close.
    bool Remove(const void* base)
    {
        std::shared_ptr<CNamedObjectFile> file;
        {
            std::lock_guard lock(mLock);
            auto it = mViews.find(base);
            if (it == mViews.end())
                return false;
            ::munmap(const_cast<void*>(base), it->second.size);
            // Moved out so the reference drops when file leaves scope at return, after the lock is
            // released.
            file = std::move(it->second.file);
            mViews.erase(it);
        }
        return true;
    }

private:
    struct SView {
        size_t size;
        std::shared_ptr<CNamedObjectFile> file;
    };

    CViewTable()
    {
        // A child of fork must not inherit the table locked by another thread.
        ::pthread_atfork([] { Get().mLock.lock(); }, [] { Get().mLock.unlock(); }, [] { Get().mLock.unlock(); });
    }

    std::mutex mLock;
    std::map<const void*, SView> mViews;
};

HANDLE OpenMapping(SNamedObjectRequest& request)
{
    SNamedObjectOutcome outcome;
    std::shared_ptr<CNamedObjectFile> file = CNamedObjectFile::Open(request, outcome);
    if (!file)
        return nullptr;
    std::shared_ptr<CFileMappingObject> mapping = NewObject<CFileMappingObject>(std::move(file), request.writable);
    HANDLE handle = mapping ? InsertHandle(std::move(mapping)) : nullptr;
    if (handle != nullptr)
        SetLastError(outcome.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

} // namespace

HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* securityAttributes, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::CreateFileMappingA)) {
        SetLastError(injected);
        return nullptr;
    }
    if (file != INVALID_HANDLE_VALUE || name == nullptr || *name == '\0' || protect != PAGE_READWRITE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // The halves form a 64-bit size; high 1 and low 0 give 0x100000000 bytes.
    const uint64_t size = uint64_t{maximumSizeHigh} << 32 | maximumSizeLow;
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SNamedObjectRequest request;
    request.name = name;
    request.kind = ENamedObjectKind::Mapping;
    request.dataSize = size;
    request.create = true;
    request.everyone = GrantsEveryoneAllAccess(securityAttributes, SECTION_ALL_ACCESS);
    return OpenMapping(request);
}

HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL, LPCSTR name)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::OpenFileMappingA)) {
        SetLastError(injected);
        return nullptr;
    }
    if (name == nullptr || *name == '\0' || desiredAccess == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SNamedObjectRequest request;
    request.name = name;
    request.kind = ENamedObjectKind::Mapping;
    // FILE_MAP_WRITE and FILE_MAP_ALL_ACCESS both carry bits outside FILE_MAP_READ, so either
    // opens the mapping writable.
    request.writable = (desiredAccess & ~FILE_MAP_READ) != 0;
    return OpenMapping(request);
}

LPVOID MapViewOfFile(HANDLE fileMappingObject, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::MapViewOfFile)) {
        SetLastError(injected);
        return nullptr;
    }
    std::shared_ptr<CFileMappingObject> mapping = ReferenceHandleAs<CFileMappingObject>(fileMappingObject);
    if (!mapping)
        return nullptr;
    const std::shared_ptr<CNamedObjectFile>& file = mapping->File();
    if (desiredAccess == 0 || desiredAccess == FILE_MAP_COPY) {
        SetLastError(desiredAccess == 0 ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
    if (write && !mapping->Writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const uint64_t offset = uint64_t{fileOffsetHigh} << 32 | fileOffsetLow;
    // Example: an offset of 0x20000 passes, 0x18000 fails.
    if (offset % kAllocationGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    // offset is tested first, so DataSize() - offset cannot wrap; an offset at or past the end
    // fails even for zero bytes. Example: DataSize 0x30000 and offset 0x10000 allow up to 0x20000
    // bytes.
    if (offset >= file->DataSize() || numberOfBytesToMap > file->DataSize() - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Zero maps the rest: in that example, 0x20000 bytes.
    const uint64_t size = numberOfBytesToMap != 0 ? numberOfBytesToMap : file->DataSize() - offset;
    // This can trip only where size_t is narrower than 64 bits.
    if (size > SIZE_MAX) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The mapping's bytes begin DataOffset() into the descriptor, so the offset is shifted by it;
    // MAP_SHARED makes writes visible to every process that maps the name.
    void* view = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED,
                        file->Descriptor(), static_cast<off_t>(file->DataOffset() + offset));
    if (view == MAP_FAILED) {
        SetLastError(Win32ErrorFromErrno(errno));
        return nullptr;
    }
    // Without a table entry the view could neither be unmapped nor keep its file open, so it is
    // undone.
    if (!CViewTable::Get().Add(view, static_cast<size_t>(size), file)) {
        ::munmap(view, static_cast<size_t>(size));
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return view;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress)
{
    // An injected failure is taken first but reported only after the view is removed, so the call
    // both unmaps and fails.
    const DWORD injected = TakeInjectedFailure(EWin32Call::UnmapViewOfFile);
    // The lookup is by exact base, so an address inside a view is not found.
    if (!CViewTable::Get().Remove(baseAddress))
        return FailWith(ERROR_INVALID_ADDRESS);
    return injected != 0 ? FailWith(injected) : TRUE;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::LocalAlloc)) {
        SetLastError(injected);
        return nullptr;
    }
    if ((flags & ~LPTR) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Zero bytes still gets a one-byte block, so success never answers null.
    const size_t size = bytes != 0 ? bytes : 1;
    HLOCAL block = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HLOCAL LocalFree(HLOCAL memory)
{
    // free of null does nothing; the null answer means success.
    std::free(memory);
    return nullptr;
}

} // namespace Qvt::Win32
