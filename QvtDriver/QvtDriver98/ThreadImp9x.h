// The Windows 9x build's thread of CThreadImp: a VMM ring-0 thread that runs
// the task loop at 16 levels above its normal priority, and ends itself once
// the loop is over, forgetting its handle first.
#pragma once

#include "Platform/Win9x/Vmm.h"
#include "Shared/Common/ThreadImp.h"

namespace Qvt {

class CThreadImp9x final : public CThreadImp {
public:
    // The raise of the thread's execution priority.
    static constexpr int32_t kPriorityBoost = 16;
    // The first VMM that creates threads through service 0x01B4.
    static constexpr uint16_t kThreadExVersion = 0x040A;

    CThreadImp9x() = default;
    // Stops a running thread first.
    ~CThreadImp9x() override;

protected:
    // -99999 when the VMM makes no thread.
    CErrorState StartThread() override;
    // By the time Stop gets here the thread has ended: it gave up the
    // ring-0 lock only as it ended.
    void JoinThread() override;

private:
    static void ThreadEntry(void* data);

    W9x::THREADHANDLE mThread = nullptr;
};

} // namespace Qvt
