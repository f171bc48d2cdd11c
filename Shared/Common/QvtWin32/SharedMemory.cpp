/*
 * Ties the object to a named page-file mapping, either by opening an existing one or by creating a
 * new one. Both paths end in Attach, which records the handle, the view and the name. Close unmaps
 * the view, closes the handle and clears both, and IsMemAttached reads the cleared handle.
 */
#include "Shared/Common/QvtWin32/SharedMemory.h"

#include "Base/LastError.h"
#include "Base/QvtAssert.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/MemoryApi.h"
#include "Platform/Win32/SecurityApi.h"
#include "Shared/Common/QvtWin32/EveryoneSecurity.h"
#include "Shared/Common/WindowsVersion.h"

namespace Qvt {

using namespace Qvt::Win32;

SharedMemory::SharedMemory() = default;

SharedMemory::~SharedMemory()
{
    if (IsMemAttached()) {
        const CErrorState error = Close();
        // A close that fails here has nobody to report to, so it is only asserted.
        QVT_ASSERT(error.IsntError());
    }
}

CErrorState SharedMemory::Open(const char* memName)
{
    QVT_ASSERT(memName);
    QVT_ASSERT(!IsMemAttached());
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, memName);
    if (mapping == nullptr)
        return {eQvtError_SharedOpen, GetLastError()};
    // A size of 0 maps the whole mapping, whatever size its creator gave it.
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) {
        // The error is saved before CloseHandle, which may overwrite the last error.
        const DWORD error = GetLastError();
        CloseHandle(mapping);
        return {eQvtError_SharedOpen, error};
    }
    return Attach(memName, mapping, view);
}

CErrorState SharedMemory::Create(const char* memName, uint32_t size)
{
    QVT_ASSERT(memName);
    // A second attachment would lose the first one's mapping for good.
    QVT_ASSERT(!IsMemAttached());
    // The descriptor is freed when this returns, whatever happened.
    CEveryoneSecurity security(IsWindowsNT(), SECTION_ALL_ACCESS);
    if (security.Failure() != ERROR_SUCCESS)
        return {eQvtError_SharedCreate, security.Failure()};

    // INVALID_HANDLE_VALUE as the file backs the mapping with the page file. The high size word is
    // 0, so a block holds at most 0xFFFFFFFF bytes.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0, size, memName);
    if (mapping == nullptr)
        return {eQvtError_SharedCreate, GetLastError()};
    // For a name that already exists, creation still succeeds and returns the existing mapping, so
    // only the last error reveals it. That handle is closed so that nothing stays attached.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mapping);
        return {eQvtError_SharedCreate, ERROR_ALREADY_EXISTS};
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) {
        const DWORD error = GetLastError();
        CloseHandle(mapping);
        return {eQvtError_SharedMap, error};
    }
    return Attach(memName, mapping, view);
}

CErrorState SharedMemory::Attach(const char* memName, HANDLE mapping, void* view)
{
    // The handle and view are stored before the name so that Close can undo them if keeping the
    // name fails.
    mMapping = mapping;
    mView = view;
    if (const CErrorState error = mName.SetText(memName); error.IsError()) {
        IgnoreError(Close(), "the naming error is the one to report");
        return error;
    }
    return {};
}

void* SharedMemory::GetMemory() const
{
    QVT_ASSERT(IsMemAttached());
    return mView;
}

CErrorState SharedMemory::Close()
{
    QVT_ASSERT(IsMemAttached());
    CErrorState error;
    if (!UnmapViewOfFile(mView))
        error.SetError(eQvtError_SharedUnmap, GetLastError());
    mView = nullptr;
    if (!CloseHandle(mMapping))
        error.SetError(eQvtError_CloseHandle, GetLastError());
    mMapping = nullptr;
    return error;
}

} // namespace Qvt
