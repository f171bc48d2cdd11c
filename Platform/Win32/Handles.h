// The process's one handle table. Every Win32 object the user-mode code makes
// (files, mutexes, semaphores, threads) is a CKernelObject reached through a
// HANDLE that indexes this table. Handle values are multiples of 4 and never
// reused, so a stale handle fails with ERROR_INVALID_HANDLE instead of reaching
// another object. An object lives while a handle or a call in progress holds it.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

class CKernelObject {
public:
    virtual ~CKernelObject() = default;

    // Waits at most `milliseconds` (INFINITE: no limit) for the object to be
    // signalled and answers as WaitForSingleObjectEx does. An object that
    // cannot be waited on answers WAIT_FAILED with ERROR_INVALID_HANDLE.
    virtual DWORD Wait(DWORD milliseconds);

    // A control request sent to the object; objects that take none answer
    // FALSE with ERROR_INVALID_FUNCTION.
    virtual BOOL Control(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                         LPDWORD returned);
    // The same with the caller's OVERLAPPED (null for none); objects without
    // overlapped I/O answer as Control does.
    virtual BOOL ControlOverlapped(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                   LPDWORD returned, OVERLAPPED* overlapped);
    // FlushFileBuffers: writes what the object holds through to its device;
    // objects that hold nothing answer FALSE with ERROR_INVALID_HANDLE.
    virtual BOOL FlushBuffers();
};

// Makes an object for the table; null (last error ERROR_NOT_ENOUGH_MEMORY)
// when memory runs out.
template <class T, class... Args>
std::shared_ptr<T> NewObject(Args&&... args);

// Enters the object into the table. Null (last error ERROR_NOT_ENOUGH_MEMORY)
// when the table cannot grow.
HANDLE InsertHandle(std::shared_ptr<CKernelObject> object);

// The object behind a handle, held for the caller's use; null with
// ERROR_INVALID_HANDLE for a handle that is not open (or, for
// ReferenceHandleAs, whose object is not a T).
std::shared_ptr<CKernelObject> ReferenceHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle);

// Removes the handle from the table; the object goes when nothing else holds
// it. FALSE with ERROR_INVALID_HANDLE for a handle that is not open.
BOOL CloseHandle(HANDLE handle);

// The number of open handles, for tests that check nothing leaks.
size_t OpenHandleCount();

// The last errors of the templates above.
void SetInvalidHandleError();
void SetOutOfMemoryError();

template <class T, class... Args>
std::shared_ptr<T> NewObject(Args&&... args)
{
    try {
        return std::make_shared<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        SetOutOfMemoryError();
        return nullptr;
    }
}

template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle)
{
    std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(ReferenceHandle(handle));
    if (!object)
        SetInvalidHandleError();
    return object;
}

} // namespace Qvt::Win32
