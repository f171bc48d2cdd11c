// The kernel thread of CThreadImp: a system thread at the lowest real-time
// priority that runs the task loop. Stopping waits for the thread to end and
// closes its handle. An offered task goes back to the thread that queued it
// when that thread is next about to sleep in a kernel wait, provided it is
// at passive level then and acts as itself (not impersonating anyone): the
// system thread runs it otherwise. A task the system thread queues itself is
// not offered: it runs there next in any case.
#pragma once

#include <atomic>

#include "Platform/Kernel/NtTypes.h"
#include "Platform/Kernel/SystemThread.h"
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
    void OfferToQueuer(STakeBackTicket& ticket) override;

private:
    static void ThreadRoutine(Nt::PVOID context);
    static void TakeBackBeforeSleeping(void* context);
    static void DropOffer(void* context);

    Nt::HANDLE mThread = nullptr;
    // The system thread itself, which runs what it queues next anyway.
    std::atomic<Nt::PKTHREAD> mSelf{nullptr};
};

} // namespace Qvt
