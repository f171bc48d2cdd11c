// The driver's allocation pair, in place of the user-mode one: every block of
// the common code comes from non-paged pool with the driver's tag, so that
// it may be touched at any IRQL; only pageable byte buffers (registry blobs,
// saved image records, bounce buffers) come from paged pool, and secrets
// (keys, key schedules) from the non-paged pool kept out of dumps.
#include "QvtDriver/QvtDriverNT/KernelServices.h"
#include "Platform/Kernel/RtlString.h"
#include "Base/QvtMemory.h"

namespace Qvt {

void* AllocateMemory(std::size_t size) noexcept
{
    return AllocatePool(size, Nt::NonPagedPool);
}

void* AllocatePageableMemory(std::size_t size) noexcept
{
    return AllocatePool(size, Nt::PagedPool);
}

void FreeMemory(void* block, std::size_t) noexcept
{
    FreePool(block);
}

void* AllocateSecretMemory(std::size_t size) noexcept
{
    return AllocatePool(size, Nt::NonPagedPoolSecret);
}

void FreeSecretMemory(void* block, std::size_t) noexcept
{
    FreePool(block);
}

void WipeMemory(void* block, std::size_t size) noexcept
{
    Nt::RtlSecureZeroMemory(block, size);
}

} // namespace Qvt
