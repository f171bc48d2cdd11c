// Kernel handles: files, registry keys and threads are reached through
// handles of one kernel handle table, closed with ZwClose. Handle values are
// never reused, so a stale handle fails instead of reaching another object.
#pragma once

#include <cstddef>

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

struct OBJECT_TYPE {
    const char* Name;
};
using POBJECT_TYPE = OBJECT_TYPE*;
struct OBJECT_HANDLE_INFORMATION;

// The type of event objects, as drivers name it: *ExEventObjectType.
extern POBJECT_TYPE* ExEventObjectType;

// The object behind a handle, referenced for the caller until
// ObDereferenceObject: with UserMode a handle of the current process's own
// table, with KernelMode a kernel handle. STATUS_INVALID_HANDLE for a handle
// that is not open there, STATUS_OBJECT_TYPE_MISMATCH for an object of
// another type than `objectType` (when given). An event's body is its KEVENT.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object,
                                   OBJECT_HANDLE_INFORMATION* handleInformation);
// One more reference to a body referenced before, or to a live device
// object; stops the kernel for anything else.
void ObReferenceObject(PVOID object);
// Stops the kernel for a body that holds no reference.
void ObDereferenceObject(PVOID object);

// STATUS_INVALID_HANDLE for a handle that is not open. Below dispatch level.
NTSTATUS ZwClose(HANDLE handle);

// Waits on the object behind a handle (a thread: until it has ended) as
// KeWaitForSingleObject does. STATUS_OBJECT_TYPE_MISMATCH for an object that
// cannot be waited on.
NTSTATUS ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable, PLARGE_INTEGER timeout);

} // namespace Nt

namespace Nt::Host {

// Open kernel handles, for tests that check nothing leaks.
size_t OpenHandleCount();
// Objects that drivers still hold referenced.
size_t ReferencedObjectCount();

} // namespace Nt::Host
