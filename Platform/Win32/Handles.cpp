/*
 * Keeps the process's handle table as one function-local instance: a map from handle values to
 * shared_ptr objects, guarded by a mutex, with values taken from a counter that starts at 4 and
 * steps by 4. Insert, Find and Remove hold the lock only for the map operation. Callers get their
 * own shared_ptr, so an object outlives its handle while a call still uses it. The base
 * CKernelObject's virtuals give the failing answers that objects inherit.
 */
#include "Platform/Win32/Handles.h"

#include <pthread.h>

#include <mutex>
#include <new>
#include <unordered_map>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FailureSeam.h"
#include "Platform/Win32/SyncApi.h"

namespace Qvt::Win32 {
namespace {

class CHandleTable {
public:
    // Registers the fork handlers once, when Get first builds the table: the parent takes the
    // mutex before fork, and both parent and child release it afterwards.
    CHandleTable()
    {
        // A child of fork must not inherit the table locked by another thread.
        ::pthread_atfork([] { Get().mLock.lock(); }, [] { Get().mLock.unlock(); },
                         [] { Get().mLock.unlock(); });
    }

    static CHandleTable& Get()
    {
        static CHandleTable table;
        return table;
    }

    HANDLE Insert(std::shared_ptr<CKernelObject> object)
    {
        std::lock_guard lock(mLock);
        // The value is read before emplace, and the counter moves only after emplace succeeds.
        // After handles 4 and 8 and then a bad_alloc, the next insert still gets 12.
        const uintptr_t value = mNext;
        try {
            mObjects.emplace(value, std::move(object));
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        mNext += 4;
        return reinterpret_cast<HANDLE>(value);
    }

    std::shared_ptr<CKernelObject> Find(HANDLE handle)
    {
        std::lock_guard lock(mLock);
        auto it = mObjects.find(reinterpret_cast<uintptr_t>(handle));
        return it == mObjects.end() ? nullptr : it->second;
    }

    std::shared_ptr<CKernelObject> Remove(HANDLE handle)
    {
        std::lock_guard lock(mLock);
        auto it = mObjects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == mObjects.end())
            return nullptr;
        // Moved out before erase, so the last reference, and with it the object's destructor, is
        // dropped by the caller after the lock is released.
        std::shared_ptr<CKernelObject> object = std::move(it->second);
        mObjects.erase(it);
        return object;
    }

    size_t Count()
    {
        std::lock_guard lock(mLock);
        return mObjects.size();
    }

private:
    std::mutex mLock;
    std::unordered_map<uintptr_t, std::shared_ptr<CKernelObject>> mObjects;
    uintptr_t mNext = 4;
};

} // namespace

BOOL CKernelObject::ControlOverlapped(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                      LPDWORD returned, OVERLAPPED*)
{
    // Ignores the OVERLAPPED and answers at once through Control, so overriding Control alone
    // serves both calls.
    return Control(code, in, inSize, out, outSize, returned);
}

DWORD CKernelObject::Wait(DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

BOOL CKernelObject::Control(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD)
{
    return FailWith(ERROR_INVALID_FUNCTION);
}

BOOL CKernelObject::FlushBuffers()
{
    return FailWith(ERROR_INVALID_HANDLE);
}

HANDLE InsertHandle(std::shared_ptr<CKernelObject> object)
{
    return CHandleTable::Get().Insert(std::move(object));
}

std::shared_ptr<CKernelObject> ReferenceHandle(HANDLE handle)
{
    std::shared_ptr<CKernelObject> object = CHandleTable::Get().Find(handle);
    if (!object)
        SetInvalidHandleError();
    return object;
}

BOOL CloseHandle(HANDLE handle)
{
    // The injected failure is taken first. The handle is still removed and the object released
    // before that error is reported.
    const DWORD injected = TakeInjectedFailure(EWin32Call::CloseHandle);
    // The object is released outside the table's lock: closing a file or
    // detaching a thread must not hold up every other handle.
    std::shared_ptr<CKernelObject> object = CHandleTable::Get().Remove(handle);
    if (!object)
        return FailWith(ERROR_INVALID_HANDLE);
    object.reset();
    return injected != 0 ? FailWith(injected) : TRUE;
}

size_t OpenHandleCount()
{
    return CHandleTable::Get().Count();
}

void SetInvalidHandleError()
{
    SetLastError(ERROR_INVALID_HANDLE);
}

void SetOutOfMemoryError()
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
}

} // namespace Qvt::Win32
