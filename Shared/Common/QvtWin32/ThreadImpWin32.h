// The Win32 thread of CThreadImp: a run-time library thread that runs the
// task loop, joined when the loop has ended.
#pragma once

#include "Base/Win32Types.h"
#include "Shared/Common/ThreadImp.h"

namespace Qvt {

class CThreadImpWin32 final : public CThreadImp {
public:
    CThreadImpWin32() = default;
    // Stops a running thread first.
    ~CThreadImpWin32() override;

protected:
    // -99999 with the last error when the thread cannot start.
    CErrorState StartThread() override;
    void JoinThread() override;

private:
    static unsigned ThreadProc(void* argument);

    Win32::HANDLE mThread = nullptr;
};

} // namespace Qvt
