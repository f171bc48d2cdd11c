// CQvtThread: the driver's façade over a thread implementation of the common
// layer, for the mount service's and each unit's worker thread. It keeps the
// outcome of making the implementation in its pair.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"
#include "Shared/Common/ThreadImp.h"

namespace Qvt {

class CQvtThread : public CErrorState, public CHeapObject {
public:
    CQvtThread();
    // Gives the implementation back, which stops a running thread.
    virtual ~CQvtThread();
    CQvtThread(const CQvtThread&) = delete;
    CQvtThread& operator=(const CQvtThread&) = delete;

    bool IsRunning() const;
    // Prepares `taskSlots` task records and starts the thread: -99998, or
    // -99999 with the status.
    CErrorState Start(uint32_t taskSlots);
    // Lets every queued task run and waits until the thread has ended.
    void Stop();
    // Queues function(data) on the thread: -99998 when every slot is in use.
    CErrorState QueueTask(CThreadImp::ThreadCallbackFunc function, void* data);
    // Queues as QueueTask does; the calling thread runs the task itself when
    // it is about to wait before the thread has taken it up
    // (CThreadImp::QueueCallbackOffered).
    CErrorState QueueOfferedTask(CThreadImp::ThreadCallbackFunc function, void* data);

private:
    CThreadImp* mImp = nullptr;
};

} // namespace Qvt
