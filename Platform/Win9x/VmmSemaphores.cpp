// VMM semaphores over the kernel stand-in's semaphores: a wait blocks
// through the kernel's wait, which gives the ring-0 lock up meanwhile.
#include <atomic>

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Vmm.h"
#include "Platform/Win9x/Win9xInternal.h"

namespace W9x {

struct VMM_SEMAPHORE {
    Nt::KSEMAPHORE semaphore;
};

namespace {

constexpr Nt::LONG kTokenLimit = 0x7FFFFFFF;

std::atomic<uint64_t> gLiveSemaphores{0};

} // namespace

SEMHANDLE Create_Semaphore(int32_t tokens)
{
    RequireRing0("Create_Semaphore");
    if (detail::TakeVmmFault("Create_Semaphore") || tokens < 0)
        return nullptr;
    auto* made = new VMM_SEMAPHORE;
    Nt::KeInitializeSemaphore(&made->semaphore, tokens, kTokenLimit);
    ++gLiveSemaphores;
    return made;
}

void Destroy_Semaphore(SEMHANDLE semaphore)
{
    RequireRing0("Destroy_Semaphore");
    delete semaphore;
    --gLiveSemaphores;
}

void Wait_Semaphore(SEMHANDLE semaphore, uint32_t)
{
    RequireRing0("Wait_Semaphore");
    Nt::KeWaitForSingleObject(&semaphore->semaphore, Nt::Executive, Nt::KernelMode, Nt::FALSE, nullptr);
}

void Signal_Semaphore(SEMHANDLE semaphore)
{
    RequireRing0("Signal_Semaphore");
    Nt::KeReleaseSemaphore(&semaphore->semaphore, 0, 1, Nt::FALSE);
}

namespace detail {

void SemaphoreLeftovers(std::string& text)
{
    AppendCount(text, gLiveSemaphores.load(), "semaphores");
}

void ResetSemaphores()
{
    // What a driver left is gone with its memory; the count starts again.
    gLiveSemaphores = 0;
}

} // namespace detail
} // namespace W9x
