// Inside the stand-in: the objects behind kernel handles and the handle
// table. An object lives while a handle or a call in progress holds it.
#pragma once

#include <memory>

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

class CKernelObject {
public:
    virtual ~CKernelObject() = default;

    // The dispatcher object that waits on the handle use; null for objects
    // that cannot be waited on.
    virtual DISPATCHER_HEADER* Dispatcher() { return nullptr; }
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
