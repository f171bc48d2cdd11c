// The kernel's tagged pool. Blocks come from non-paged pool (any IRQL) or
// paged pool (below dispatch level only); each carries a four-character tag.
// The stand-in keeps every live block in a table, so that it can account for
// memory by tag and pool type, stop on a block freed twice or one that never
// came from the pool, poison freed memory and check that a driver leaves
// nothing behind. Tests can make chosen allocations fail.
#pragma once

#include <cstdint>

#include "Platform/Kernel/NtTypes.h"

namespace Nt {

// NonPagedPoolSecret is the stand-in's own: non-paged blocks for secrets
// (keys and their schedules), whose pages also stay out of core dumps and
// are wiped when the block is freed (Platform/Posix/SecretMemory.h).
enum POOL_TYPE : ULONG { NonPagedPool = 0, PagedPool = 1, NonPagedPoolSecret = 0x1000 };

// A tag from its four characters as they read in memory: PoolTag("Ddk ").
constexpr ULONG PoolTag(const char (&text)[5])
{
    return static_cast<ULONG>(static_cast<UCHAR>(text[0])) | static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 | static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}

// Null when the pool has no memory (or a test made this allocation fail).
// Paged pool at dispatch level or above stops the kernel. A block of 0 bytes
// is a block of its own. Paged blocks of 1 MiB or more are anonymous
// mappings: zero when made, unmapped when freed.
PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
// Stops the kernel for a block that is not live in the pool, or whose tag
// differs from `tag`.
void ExFreePoolWithTag(PVOID block, ULONG tag);
void ExFreePool(PVOID block);

} // namespace Nt

namespace Nt::Host {

struct SPoolUsage {
    uint64_t blocks = 0;      // live now
    uint64_t bytes = 0;       // live now
    uint64_t allocations = 0; // made since the process started
};

SPoolUsage PoolUsage(ULONG tag, POOL_TYPE poolType);
SPoolUsage TotalPoolUsage();

// Stops the kernel (POOL_LEFT_ALLOCATED) when any block is still live,
// naming the tags and pool types that hold them.
void AssertPoolEmpty();

// The nth allocation from now (1: the next one) fails; 0 cancels.
void FailNthPoolAllocation(uint32_t nth);
// Every allocation with this tag fails until cleared with 0.
void FailPoolTag(ULONG tag);

// Freed blocks are overwritten with this byte before they go (mapped ones
// are unmapped instead).
inline constexpr UCHAR kFreedPoolByte = 0xDF;

} // namespace Nt::Host
