/*
 * Keeps the two process-wide maps behind the Ob and Zw handle calls. The handle table owns each
 * open object until ZwClose. The reference table, keyed by object body, counts ObReferenceObject
 * and ObDereferenceObject calls and holds a shared pointer, so a referenced object outlives its
 * handle. Each table has its own mutex, and removed objects are destroyed only after that mutex is
 * released.
 */
#include "Platform/Kernel/ObjectManager.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "Platform/Kernel/DispatcherInternal.h"
#include "Platform/Kernel/KernelObject.h"
#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/ProcessInternal.h"

namespace Nt {
namespace {

class CHandleTable {
public:
    static CHandleTable& Instance()
    {
        // A function-local static pointer is built once on first use, and it is never deleted, so
        // no destructor ever runs for it at exit.
        static CHandleTable* table = new CHandleTable;  // lives as long as any thread may close
        return *table;
    }

    HANDLE Insert(std::shared_ptr<CKernelObject> object)
    {
        std::lock_guard lock(mMutex);
        try {
            // Handles step by 4 from 4 (4, 8, 12…), so none is null, which is the failure answer.
            // The counter advances even when emplace throws, so that value is skipped, and a
            // closed handle's value is never handed out again.
            mNext += 4;
            const HANDLE handle = reinterpret_cast<HANDLE>(mNext);
            mObjects.emplace(handle, std::move(object));
            return handle;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    std::shared_ptr<CKernelObject> Reference(HANDLE handle)
    {
        std::lock_guard lock(mMutex);
        const auto found = mObjects.find(handle);
        // Returns a copy of the shared pointer, so the object stays alive for the caller even if
        // another thread closes the handle meanwhile.
        return found == mObjects.end() ? nullptr : found->second;
    }

    // The object leaves the table; it goes once the caller lets it go.
    std::shared_ptr<CKernelObject> Remove(HANDLE handle)
    {
        std::lock_guard lock(mMutex);
        const auto found = mObjects.find(handle);
        if (found == mObjects.end())
            return nullptr;
        std::shared_ptr<CKernelObject> object = std::move(found->second);
        mObjects.erase(found);
        return object;
    }

    size_t Count()
    {
        std::lock_guard lock(mMutex);
        return mObjects.size();
    }

private:
    std::mutex mMutex;
    std::unordered_map<HANDLE, std::shared_ptr<CKernelObject>> mObjects;
    uintptr_t mNext = 0;
};

// Objects a driver holds referenced, by body: each keeps its object alive
// until its last ObDereferenceObject.
class CReferences {
public:
    static CReferences& Instance()
    {
        static CReferences* references = new CReferences; // lives as long as any thread may dereference
        return *references;
    }

    void Add(PVOID body, std::shared_ptr<CKernelObject> object)
    {
        std::lock_guard lock(mMutex);
        // For a new body, operator[] makes an entry with count 0. A repeated Add for the same body
        // replaces the held pointer and adds one to the count.
        auto& [held, count] = mHeld[body];
        held = std::move(object);
        ++count;
    }

    // One more reference to a body that holds one; false for another.
    bool AddIfHeld(PVOID body)
    {
        std::lock_guard lock(mMutex);
        const auto found = mHeld.find(body);
        if (found == mHeld.end())
            return false;
        ++found->second.second;
        return true;
    }

    // The object goes once the caller lets it go; false for a body that
    // holds no reference.
    bool Release(PVOID body, std::shared_ptr<CKernelObject>& object)
    {
        std::lock_guard lock(mMutex);
        const auto found = mHeld.find(body);
        if (found == mHeld.end())
            return false;
        // Only the last release takes the object out; earlier ones just lower the count (two Adds
        // and one Release leave a count of 1).
        if (--found->second.second == 0) {
            object = std::move(found->second.first);
            mHeld.erase(found);
        }
        return true;
    }

    size_t Count()
    {
        std::lock_guard lock(mMutex);
        return mHeld.size();
    }

private:
    std::mutex mMutex;
    std::unordered_map<PVOID, std::pair<std::shared_ptr<CKernelObject>, size_t>> mHeld;
};

// A device object a driver referenced: its record stays while it is held.
class CDeviceReference final : public CKernelObject {
public:
    explicit CDeviceReference(PDEVICE_OBJECT device) : mDevice(device) { Host::ReferenceDevice(device); }
    ~CDeviceReference() override { Host::DereferenceDevice(mDevice); }
    CDeviceReference(const CDeviceReference&) = delete;
    CDeviceReference& operator=(const CDeviceReference&) = delete;

    PVOID Body() override { return mDevice; }

private:
    PDEVICE_OBJECT mDevice;
};

OBJECT_TYPE gEventType{"Event"};
POBJECT_TYPE gEventTypePointer = &gEventType;

} // namespace

POBJECT_TYPE* ExEventObjectType = &gEventTypePointer;

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE objectType, KPROCESSOR_MODE accessMode,
                                   PVOID* object, OBJECT_HANDLE_INFORMATION*)
{
    *object = nullptr;
    // A user-mode request looks the handle up in the process's table; kernel mode uses the table
    // in this file.
    std::shared_ptr<CKernelObject> found =
        accessMode == UserMode ? detail::ReferenceProcessHandle(handle) : ReferenceHandle(handle);
    if (!found)
        return STATUS_INVALID_HANDLE;
    // A null objectType skips the check; an object whose ObjectType is null matches only a null
    // request.
    if (objectType != nullptr && found->ObjectType() != objectType)
        return STATUS_OBJECT_TYPE_MISMATCH;
    PVOID body = found->Body();
    // The reference table takes its own hold, so the object survives a later ZwClose of its handle
    // until the matching ObDereferenceObject.
    CReferences::Instance().Add(body, std::move(found));
    *object = body;
    return STATUS_SUCCESS;
}

void ObReferenceObject(PVOID object)
{
    // A body already held just gains a count. Otherwise only a live device object may be
    // referenced, and it is held through a wrapper that keeps its record.
    if (CReferences::Instance().AddIfHeld(object))
        return;
    const auto device = static_cast<PDEVICE_OBJECT>(object);
    if (!Host::IsDeviceLive(device))
        StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "OBJECT_NOT_REFERENCED", "ObReferenceObject of %p", object);
    CReferences::Instance().Add(device, std::make_shared<CDeviceReference>(device));
}

void ObDereferenceObject(PVOID object)
{
    std::shared_ptr<CKernelObject> last; // goes outside the table's lock
    // Dereferencing a pointer that holds no reference stops the kernel, and so does one release
    // more than the references taken.
    if (!CReferences::Instance().Release(object, last))
        StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "OBJECT_NOT_REFERENCED", "ObDereferenceObject of %p", object);
}

HANDLE InsertHandle(std::shared_ptr<CKernelObject> object)
{
    return CHandleTable::Instance().Insert(std::move(object));
}

std::shared_ptr<CKernelObject> ReferenceHandle(HANDLE handle)
{
    return CHandleTable::Instance().Reference(handle);
}

NTSTATUS ZwClose(HANDLE handle)
{
    RequireBelowDispatch("ZwClose");
    // The object's own clean-up (closing a descriptor) runs outside the table's lock.
    return CHandleTable::Instance().Remove(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS ZwWaitForSingleObject(HANDLE handle, BOOLEAN, PLARGE_INTEGER timeout)
{
    RequireBelowDispatch("ZwWaitForSingleObject");
    // Holding the object for the whole call keeps it alive even if its handle is closed during the
    // wait.
    const std::shared_ptr<CKernelObject> object = ReferenceHandle(handle);
    if (!object)
        return STATUS_INVALID_HANDLE;
    DISPATCHER_HEADER* header = object->Dispatcher();
    // Objects whose Dispatcher is null cannot be waited on.
    if (header == nullptr)
        return STATUS_OBJECT_TYPE_MISMATCH;
    return detail::WaitForObject(header, timeout, "ZwWaitForSingleObject");
}

} // namespace Nt

namespace Nt::Host {

// Counts open handles. The count of referenced objects below counts distinct bodies held, not the
// sum of their reference counts.
size_t OpenHandleCount()
{
    return CHandleTable::Instance().Count();
}

size_t ReferencedObjectCount()
{
    return CReferences::Instance().Count();
}

} // namespace Nt::Host
