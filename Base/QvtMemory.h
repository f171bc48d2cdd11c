// The one allocation pair of the system's own classes. Every heap block of the
// common library and of the classes built on it comes from AllocateMemory and
// goes back through FreeMemory; neither throws, and a failed allocation is a
// null pointer that the caller turns into -99998 (eQvtError_OutOfMemory).
//
// Raw blocks (array storage, buffers):
//     void* block = AllocateMemory(bytes);
//     if (block == nullptr)
//         return CErrorState(eQvtError_OutOfMemory);
//     ...
//     FreeMemory(block, bytes);            // the size it was allocated with
//
// Objects: a class that derives from CHeapObject is made with a plain `new`,
// which then yields null instead of throwing (the constructor does not run),
// and `delete` gives the block back with the object's own size, also through
// a virtual destructor:
//     CQvtThing* thing = new CQvtThing(...);
//     if (thing == nullptr)
//         return CErrorState(eQvtError_OutOfMemory);
//
// Secrets are overwritten with WipeMemory before their block is freed.
// Blocks that hold secrets for a while (keys, key schedules, passphrase
// buffers) come from AllocateSecretMemory: kept out of swap and out of core
// dumps where the platform allows, and wiped by FreeSecretMemory.
//
// Tests observe the pair through IMemoryHook (the ready-made one is
// Qvt::test::ScopedMemoryHook in TestSupport/MemoryHook.h): it can fail a
// chosen allocation and sees every block, bytes intact, as it is freed.
#pragma once

#include <cstddef>

namespace Qvt {

// A block of at least `size` bytes, aligned for any fundamental type, or null
// when memory has run out. A size of 0 gives a block of its own (1 byte).
[[nodiscard]] void* AllocateMemory(std::size_t size) noexcept;

// A block for a pageable byte buffer (CArray<unsigned char, 1>): the driver
// takes it from paged pool, which only passive-level code may touch; in user
// mode it is AllocateMemory's block. FreeMemory gives it back.
[[nodiscard]] void* AllocatePageableMemory(std::size_t size) noexcept;

// Gives back a block of AllocateMemory; `size` is the size it was allocated
// with. Null does nothing.
void FreeMemory(void* block, std::size_t size) noexcept;

// A block for secrets, as AllocateMemory's but from memory that is kept out
// of swap and core dumps; FreeSecretMemory wipes it and gives it back.
[[nodiscard]] void* AllocateSecretMemory(std::size_t size) noexcept;
void FreeSecretMemory(void* block, std::size_t size) noexcept;

// Overwrites `size` bytes with zeros; unlike a plain memset before a free,
// the compiler cannot drop it.
void WipeMemory(void* block, std::size_t size) noexcept;

// Base of the classes made with new: new answers null when memory runs out.
// Arrays of objects live in CArray, never in new[].
class CHeapObject {
public:
    static void* operator new(std::size_t size) noexcept { return AllocateMemory(size); }
    static void operator delete(void* block, std::size_t size) noexcept { FreeMemory(block, size); }
    static void* operator new[](std::size_t) = delete;
    static void operator delete[](void*) = delete;
};

// The same for classes that hold secrets (a cipher with its key schedule):
// their objects live in secret memory.
class CSecretHeapObject {
public:
    static void* operator new(std::size_t size) noexcept { return AllocateSecretMemory(size); }
    static void operator delete(void* block, std::size_t size) noexcept { FreeSecretMemory(block, size); }
    static void* operator new[](std::size_t) = delete;
    static void operator delete[](void*) = delete;
};

// Test seam over the pair. One hook at a time, process-wide: a test installs
// it while no other thread allocates, and removes it before it dies.
class IMemoryHook {
public:
    // Asked before each allocation; false fails it as if memory had run out.
    virtual bool AllowAllocation(std::size_t size) = 0;
    // Each block the pair handed out while the hook was installed.
    virtual void BlockAllocated(const void* block, std::size_t size) = 0;
    // Each block about to be freed, its bytes still in place.
    virtual void BlockFreed(const void* block, std::size_t size) = 0;

protected:
    ~IMemoryHook() = default;
};

// Installs `hook` (null removes it) and returns the one it replaces.
IMemoryHook* SetMemoryHook(IMemoryHook* hook) noexcept;

} // namespace Qvt
