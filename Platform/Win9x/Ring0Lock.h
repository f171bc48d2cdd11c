// The ring-0 lock. Windows 9x does not preempt ring-0 code between its
// blocking points, and the driver relies on that: its spin locks are empty.
// Here one lock stands for it. The driver's entry and unload, the SCSI
// port's callbacks, ring-0 threads, control-procedure calls and file-system
// calls run holding it; only the blocking services give it up while they
// block (semaphore waits, the end of a thread, the file system's bottom, DOS
// I/O, and the kernel stand-in's waits and delays, through its blocking
// seam) and take it back afterwards. It is recursive in its owner, and it is
// taken before the SCSI port's own lock. Services stop the kernel when their
// caller does not hold it.
#pragma once

#include <cstdint>

namespace W9x {

void EnterRing0();
void LeaveRing0();
// Whether the calling thread holds it.
bool Ring0Held();

// Every level the calling thread holds, given up (0 when it holds none);
// and taken back.
uint32_t ReleaseRing0();
void ReacquireRing0(uint32_t levels);

// Stops the kernel (RING0_LOCK_NOT_HELD) unless the calling thread holds
// the lock; `service` names the caller.
void RequireRing0(const char* service);

class CRing0Scope {
public:
    CRing0Scope() { EnterRing0(); }
    ~CRing0Scope() { LeaveRing0(); }
    CRing0Scope(const CRing0Scope&) = delete;
    CRing0Scope& operator=(const CRing0Scope&) = delete;
};

// A blocking service's: the lock given up for the life of the object.
class CRing0Release {
public:
    CRing0Release() : mLevels(ReleaseRing0()) {}
    ~CRing0Release() { ReacquireRing0(mLevels); }
    CRing0Release(const CRing0Release&) = delete;
    CRing0Release& operator=(const CRing0Release&) = delete;

private:
    uint32_t mLevels;
};

} // namespace W9x
