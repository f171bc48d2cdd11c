// The kernel services the whole driver uses: pool allocation with the
// driver's tag, a delay in milliseconds, the 64-bit tick count and the
// formatting of a unit's key name. Every
// allocation of the driver goes through AllocatePool, the common code's
// allocation pair included (KernelMemory.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Kernel/Pool.h"

namespace Qvt {

// The tag every block of the driver carries; each build has its own
// (KernelServicesNT.cpp, KernelServices9x.cpp).
extern const Nt::ULONG kDriverPoolTag;

// Non-paged pool for every driver object; paged pool only for data touched
// at passive level (registry scratch buffers, the disk memory of a paged
// memory disk). A size of 0 allocates 1 byte. Null when the pool is empty.
void* AllocatePool(size_t size, Nt::POOL_TYPE poolType);
// Null does nothing.
void FreePool(void* block);

// Waits in kernel mode, not alertable, for `milliseconds` (below dispatch
// level).
void DelayMilliseconds(uint32_t milliseconds);

// The system's interrupt-tick count, one tick per 15.625 ms.
uint64_t ReadTickCount64();

// "\Device_PP_TT_LL" with at least two decimal digits each, as "%02d" writes
// them, through the formatting service of the build's system
// (KernelServicesNT.cpp, KernelServices9x.cpp).
inline constexpr size_t kUnitKeyNameSize = sizeof "\\Device_000_000_000";
void FormatUnitKeyName(char (&name)[kUnitKeyNameSize], uint8_t pathId, uint8_t targetId, uint8_t lun);

} // namespace Qvt
