// Which process a thread acts for. A request runs in the thread of the
// process that sent it, so a driver asks PsGetCurrentProcessId whose request
// it serves; the host sets the answer around each request it carries into
// the kernel. Threads that act for no one (system threads, the host's own)
// belong to the System process.
#pragma once

#include "Platform/Kernel/NtTypes.h"

namespace Nt {

inline constexpr ULONG kSystemProcessId = 4;

HANDLE PsGetCurrentProcessId();

} // namespace Nt

namespace Nt::Host {

// For the life of the object the calling thread acts for `processId`;
// afterwards for whom it acted before.
class CProcessScope {
public:
    explicit CProcessScope(ULONG processId);
    ~CProcessScope();
    CProcessScope(const CProcessScope&) = delete;
    CProcessScope& operator=(const CProcessScope&) = delete;

private:
    ULONG mPrevious;
};

inline ULONG CurrentProcessId()
{
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
}

} // namespace Nt::Host
