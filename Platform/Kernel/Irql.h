// The interrupt request level, kept per thread. A real kernel runs code at
// dispatch level and above without preemption and crashes when such code
// waits or touches pageable memory; the stand-in keeps the level so that it
// can stop on the same mistakes (BugCheck.h), and so that code can choose, as
// the driver does, to hand work that needs passive level to a worker thread.
#pragma once

#include "Platform/Kernel/NtTypes.h"

namespace Nt {

using KIRQL = UCHAR;
using PKIRQL = KIRQL*;

inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL HIGH_LEVEL = 31;

// Every thread starts at passive level.
KIRQL KeGetCurrentIrql();
// Raising to a lower level than the current one stops the kernel.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
// Lowering to a higher level than the current one stops the kernel.
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

} // namespace Nt
