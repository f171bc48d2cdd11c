// Where a real kernel would stop the machine, the stand-in stops the process:
// it writes one line that names the broken rule and what broke it, then
// aborts. Death tests match that line. The rules the executive enforces:
//
//   IRQL_NOT_LESS_OR_EQUAL     a wait that can block, a delay, a Zw call, paged
//                              pool, a fast mutex or thread creation at IRQL >= 2
//   IRQL_NOT_GREATER_OR_EQUAL  KeRaiseIrql to a lower IRQL
//   SPIN_LOCK_ALREADY_OWNED    a spin lock taken again by its holder
//   SPIN_LOCK_NOT_OWNED        a spin lock released by a thread that does not hold it
//   FAST_MUTEX_NOT_OWNED       a fast mutex released by a thread that does not own it
//   FAST_MUTEX_ALREADY_OWNED   a fast mutex acquired again by its owner
//   BAD_POOL_CALLER            a block freed twice, or one that is not from the pool
//   POOL_LEFT_ALLOCATED        blocks still allocated when the driver is gone
//   SEMAPHORE_LIMIT_EXCEEDED   a semaphore released past its limit
//   MULTIPLE_IRP_COMPLETE_REQUESTS  an IRP completed twice
//   IRP_PENDING_NOT_MARKED     STATUS_PENDING answered for an IRP not marked pending
//   IRP_NOT_COMPLETED          another status answered for an IRP not completed
//   SCSI_PORT_*                the miniport rules of ScsiPort.h
#pragma once

#include "Platform/Kernel/NtTypes.h"

namespace Nt {

enum BUGCHECK_CODE : ULONG {
    IRQL_NOT_GREATER_OR_EQUAL = 0x09,
    IRQL_NOT_LESS_OR_EQUAL = 0x0A,
    SPIN_LOCK_ALREADY_OWNED = 0x0F,
    SPIN_LOCK_NOT_OWNED = 0x10,
    KMODE_EXCEPTION_NOT_HANDLED = 0x1E,
    MULTIPLE_IRP_COMPLETE_REQUESTS = 0x44,
    BAD_POOL_CALLER = 0xC2,
    DRIVER_VERIFIER_DETECTED_VIOLATION = 0xC4,
    DRIVER_VERIFIER_IOMANAGER_VIOLATION = 0xC9,
};

[[noreturn]] void KeBugCheckEx(ULONG code, ULONG_PTR parameter1, ULONG_PTR parameter2, ULONG_PTR parameter3,
                               ULONG_PTR parameter4);

// The stand-in's own stop: "*** STOP 0x<code> <rule>: <detail>" on stderr,
// then abort.
[[noreturn, gnu::format(printf, 3, 4)]] void StopKernel(ULONG code, const char* rule, const char* detailFormat,
                                                         ...);

} // namespace Nt
