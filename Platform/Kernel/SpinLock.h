// Spin locks: short sections that raise the holder to dispatch level, where
// nothing may wait. The lock word holds its holder, so that the stand-in
// stops on a lock taken twice by its holder or released by a thread that
// does not hold it. A waiter spins, then yields: host threads are preempted
// at any level.
#pragma once

#include "Platform/Kernel/Irql.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

void KeInitializeSpinLock(PKSPIN_LOCK spinLock);
// Raises to dispatch level (above it: IRQL_NOT_GREATER_OR_EQUAL), keeps the
// level it left in *oldIrql and takes the lock.
void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql);
// Releases the lock and lowers to `newIrql`.
void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql);

// Lets another thread run while the caller spins on a condition that
// another processor will change.
void YieldProcessor();

} // namespace Nt
