/*
 * Sends every heap block through malloc and free, or through the platform's secret-block calls,
 * with one optional process-wide hook watching each step. Each allocation first asks the hook
 * whether to fail, then reports the block it got. Each free reports the block before giving it
 * back, so the hook sees its bytes intact.
 */
#include "Base/QvtMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Platform/Posix/SecretMemory.h"

namespace Qvt {
namespace {
// The installed hook, or null. The acquire loads pair with SetMemoryHook's acq_rel exchange, so
// state the hook set up before it was installed is visible to the thread that calls it.
std::atomic<IMemoryHook*> gHook{nullptr};
}

void* AllocateMemory(std::size_t size) noexcept
{
    IMemoryHook* hook = gHook.load(std::memory_order_acquire);
    if (hook != nullptr && !hook->AllowAllocation(size))
        return nullptr;
    // malloc(0) may answer null, which would read as out of memory, so a zero size asks for 1
    // byte. The hook is still told 0.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (hook != nullptr && block != nullptr)
        hook->BlockAllocated(block, size);
    return block;
}

void* AllocatePageableMemory(std::size_t size) noexcept
{
    // User mode has no paged pool: the block and the hook calls are exactly AllocateMemory's.
    return AllocateMemory(size);
}

void* AllocateSecretMemory(std::size_t size) noexcept
{
    IMemoryHook* hook = gHook.load(std::memory_order_acquire);
    if (hook != nullptr && !hook->AllowAllocation(size))
        return nullptr;
    void* block = Posix::AllocateSecretBlock(size);
    if (hook != nullptr && block != nullptr)
        hook->BlockAllocated(block, size);
    return block;
}

void FreeSecretMemory(void* block, std::size_t size) noexcept
{
    if (block == nullptr)
        return;
    if (IMemoryHook* hook = gHook.load(std::memory_order_acquire))
        hook->BlockFreed(block, size);
    Posix::FreeSecretBlock(block, size);
}

void FreeMemory(void* block, std::size_t size) noexcept
{
    if (block == nullptr)
        return;
    // The hook is called before free so it can still read the block's contents.
    if (IMemoryHook* hook = gHook.load(std::memory_order_acquire))
        hook->BlockFreed(block, size);
    std::free(block);
}

void WipeMemory(void* block, std::size_t size) noexcept
{
    if (size == 0)
        return;
    std::memset(block, 0, size);
    // The stores must stay even when the block is freed right after: tell the
    // compiler that the memory is read here.
    asm volatile("" : : "r"(block) : "memory");
}

IMemoryHook* SetMemoryHook(IMemoryHook* hook) noexcept
{
    // Hands back the previous hook so a scoped installer can put it back when it ends.
    return gHook.exchange(hook, std::memory_order_acq_rel);
}

} // namespace Qvt
