// Inside the stand-in: a running process as the kernel object ZwOpenProcess
// hands out, and the handles of the current process's own table.
#pragma once

#include <memory>

#include "Platform/Kernel/KernelObject.h"
#include "Platform/Kernel/Process.h"

namespace Nt::detail {

class CProcessObject : public CKernelObject {
public:
    virtual const Host::SCredentials& Credentials() const = 0;
};

// The object behind a handle in the current process's table, or null.
std::shared_ptr<CKernelObject> ReferenceProcessHandle(HANDLE handle);

} // namespace Nt::detail
