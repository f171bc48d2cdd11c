// Inside the stand-in: the objects behind kernel handles and the handle
// table. An object lives while a handle or a call in progress holds it.
#pragma once

#include <memory>

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/NtTypes.h"
#include "Platform/Kernel/ObjectManager.h"

namespace Nt {

class CKernelObject {
public:
    virtual ~CKernelObject() = default;

    // The dispatcher object that waits on the handle use; null for objects
    // that cannot be waited on.
    virtual DISPATCHER_HEADER* Dispatcher() { return nullptr; }

    // What ObReferenceObjectByHandle checks and hands out: the object's type
    // (null for types a driver never references) and its body.
    virtual const OBJECT_TYPE* ObjectType() const { return nullptr; }
    virtual PVOID Body() { return this; }
};

// Enters the object into the table; null when the table cannot grow.
HANDLE InsertHandle(std::shared_ptr<CKernelObject> object);

// The object behind a handle, held for the caller's use; null for a handle
// that is not open (or whose object is not a T).
std::shared_ptr<CKernelObject> ReferenceHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(ReferenceHandle(handle));
}

} // namespace Nt
