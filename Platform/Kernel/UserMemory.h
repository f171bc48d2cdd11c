// User memory as a driver reaches it: memory descriptor lists (MDLs) that
// lock a range and map it into system space, and checked copies to and from
// a range. A user address here is a token that names one buffer the sender
// registered with its request ((slot + 1) << 16 | its address's low 16
// bits; 0 is null). A token resolves only on the thread that carries the
// request, against that request's own table: an unknown token, or a range
// past the end of its buffer, fails with STATUS_ACCESS_VIOLATION and
// touches nothing. Kernel memory (a request's system buffer) is locked with
// KernelMode and maps onto itself.
//
// Where the platform raises an exception (MmProbeAndLockPages), the
// stand-in answers the status it would raise.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

struct IRP;

inline constexpr USHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr USHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr USHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

struct MDL {
    MDL* Next;
    USHORT Size;
    USHORT MdlFlags;
    PVOID MappedSystemVa;
    PVOID StartVa;   // the address the MDL describes, as given
    ULONG ByteCount;
    // The stand-in's own: where the locked range lies.
    PVOID LockedVa;
};
using PMDL = MDL*;

enum LOCK_OPERATION : ULONG { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MEMORY_CACHING_TYPE : ULONG { MmNonCached = 0, MmCached = 1 };
enum MM_PAGE_PRIORITY : ULONG { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

// An MDL for the range, from non-paged pool; null without memory. Requests
// of the stand-in take no secondary buffers, charge no quota and name no IRP.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, IRP* irp);
void IoFreeMdl(PMDL mdl);

// UserMode: the range must lie in a buffer of the current request
// (STATUS_ACCESS_VIOLATION); KernelMode: kernel memory, taken as it is.
NTSTATUS MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation);
// Unmaps a mapping the MDL still has, and unlocks.
void MmUnlockPages(PMDL mdl);

// The locked pages in system space; null when they cannot be mapped.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, MM_PAGE_PRIORITY priority);

inline PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY priority)
{
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
        return mdl->MappedSystemVa;
    return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, priority);
}

// Checked copies between kernel memory and a range of the current request's
// user memory: STATUS_ACCESS_VIOLATION, with nothing copied, for a range
// that does not lie in one registered buffer.
NTSTATUS ReadUserMemory(PVOID destination, const void* userAddress, SIZE_T length);
NTSTATUS WriteUserMemory(void* userAddress, const void* source, SIZE_T length);

// The stand-in's own: where `length` bytes at a data address that a request
// carries lie in the host's memory, for the device that moves them. A request
// from user mode names a buffer its sender registered and resolves within it,
// or not at all (null: STATUS_ACCESS_VIOLATION), whoever sent it; a kernel
// component's address is its own memory. Every device that reads or writes
// at an address a request gives takes it from here, never from the request
// as it stands.
PVOID RequestDataAddress(KPROCESSOR_MODE requestorMode, PVOID address, SIZE_T length);

// The stand-in's own: the length of the buffer of the current request that
// the user address names, 0 when none does. A driver that answers a record
// of the caller's in place asks it, so that it reads and writes no byte past
// what the caller registered.
SIZE_T UserBufferLength(const void* userAddress);

// A token as the user address a driver sees.
inline PVOID UserAddress(uint32_t token)
{
    return reinterpret_cast<PVOID>(static_cast<uintptr_t>(token));
}

} // namespace Nt

namespace Nt::Host {

// The buffers a sender names in one request.
class CUserBufferTable {
public:
    static constexpr size_t kMaximumBuffers = 0xFFFF;

    // The buffer's token; 0 when the table is full.
    uint32_t Register(void* address, ULONG length);
    // Enters a buffer under the token its sender made for it (as Register
    // does with the sender's address): false unless the token names the
    // next slot.
    bool Insert(uint32_t token, void* address, ULONG length);
    // Where `length` bytes at the token lie; null when they do not lie in
    // its buffer.
    uint8_t* Resolve(uint32_t token, SIZE_T length) const;
    // The length of the token's buffer; 0 for an unknown token.
    SIZE_T Length(uint32_t token) const;

    struct SRegistered {
        uint32_t token;
        uint8_t* address;
        ULONG length;
    };
    // Every buffer registered, in order.
    std::vector<SRegistered> Registered() const;

private:
    struct SBuffer {
        uint8_t* address;
        ULONG length;
        uint16_t check; // the token's low 16 bits
    };
    std::vector<SBuffer> mBuffers;
};

// The table that user addresses on the calling thread resolve against (null
// when none).
const CUserBufferTable* CurrentUserBuffers();

// For the life of the object user addresses on the calling thread resolve
// against `table` (null: against none).
class CUserBufferScope {
public:
    explicit CUserBufferScope(const CUserBufferTable* table);
    ~CUserBufferScope();
    CUserBufferScope(const CUserBufferScope&) = delete;
    CUserBufferScope& operator=(const CUserBufferScope&) = delete;

private:
    const CUserBufferTable* mPrevious;
};

} // namespace Nt::Host
