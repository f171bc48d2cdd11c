// The kernel thread of CThreadImp: a system thread at the lowest real-time
// priority that runs the task loop. Stopping waits for the thread to end and
// closes its handle.
#pragma once

#include "Platform/Kernel/NtTypes.h"
#include "Shared/Common/ThreadImp.h"

namespace Qvt {

class CThreadImpNT final : public CThreadImp {
public:
    CThreadImpNT() = default;
    // Stops a running thread first.
    ~CThreadImpNT() override;

protected:
    // -99999 with the status when the system thread cannot start.
    CErrorState StartThread() override;
    void JoinThread() override;

private:
    static void ThreadRoutine(Nt::PVOID context);

    Nt::HANDLE mThread = nullptr;
};

} // namespace Qvt
