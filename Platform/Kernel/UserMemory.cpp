/*
 * Resolves user addresses, which are tokens, against a per-thread table of the current request's
 * registered buffers, and keeps the lock and map state of MDLs. CUserBufferScope sets that table
 * for its lifetime, and ResolveUser, the checked copies, UserBufferLength and RequestDataAddress
 * all read it. MDL calls must come in order: allocate, probe and lock, optionally map, unlock,
 * then free. Locking twice, mapping or unlocking while unlocked, and freeing while locked stop the
 * kernel. Mapping hands back the locked address itself.
 */
#include "Platform/Kernel/UserMemory.h"

#include <cstring>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Pool.h"

namespace Nt {
namespace {

constexpr ULONG kMdlTag = PoolTag("Mdl ");

// Thread-local, so each thread resolves against the table of the request it carries.
thread_local const Host::CUserBufferTable* tUserBuffers = nullptr;

uint8_t* ResolveUser(const void* userAddress, SIZE_T length)
{
    if (tUserBuffers == nullptr)
        return nullptr;
    const uintptr_t token = reinterpret_cast<uintptr_t>(userAddress);
    // A pointer wider than 32 bits can be no token. Rejecting it keeps truncation from landing on
    // a valid slot.
    if (token > UINT32_MAX)
        return nullptr;
    return tUserBuffers->Resolve(static_cast<uint32_t>(token), length);
}

} // namespace

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, IRP*)
{
    auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), kMdlTag));
    if (mdl == nullptr)
        return nullptr;
    *mdl = MDL{};
    mdl->Size = sizeof(MDL);
    mdl->StartVa = virtualAddress;
    mdl->ByteCount = length;
    return mdl;
}

void IoFreeMdl(PMDL mdl)
{
    if (mdl->MdlFlags & MDL_PAGES_LOCKED)
        StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "MDL_FREED_WHILE_LOCKED", "IoFreeMdl of %p with its pages locked",
                   static_cast<void*>(mdl));
    ExFreePoolWithTag(mdl, kMdlTag);
}

PVOID RequestDataAddress(KPROCESSOR_MODE requestorMode, PVOID address, SIZE_T length)
{
    return requestorMode == KernelMode ? address : ResolveUser(address, length);
}

NTSTATUS MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION)
{
    if (mdl->MdlFlags & MDL_PAGES_LOCKED)
        StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "MDL_LOCKED_TWICE", "MmProbeAndLockPages of %p, already locked",
                   static_cast<void*>(mdl));
    // KernelMode passes StartVa through unchecked, so only a failed UserMode resolution is an
    // access violation.
    PVOID locked = RequestDataAddress(accessMode, mdl->StartVa, mdl->ByteCount);
    if (locked == nullptr && accessMode == UserMode)
        return STATUS_ACCESS_VIOLATION;
    mdl->LockedVa = locked;
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    return STATUS_SUCCESS;
}

void MmUnlockPages(PMDL mdl)
{
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED))
        StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "MDL_NOT_LOCKED", "MmUnlockPages of %p, not locked",
                   static_cast<void*>(mdl));
    // Both flags are cleared so that MmGetSystemAddressForMdlSafe cannot return a mapping of pages
    // that are no longer locked. The cast is needed because ~ promotes to int.
    mdl->MdlFlags &= static_cast<USHORT>(~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA));
    mdl->MappedSystemVa = nullptr;
    mdl->LockedVa = nullptr;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE, MEMORY_CACHING_TYPE, PVOID, ULONG, MM_PAGE_PRIORITY)
{
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED))
        StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "MDL_NOT_LOCKED", "mapping MDL %p, not locked",
                   static_cast<void*>(mdl));
    // No separate system mapping is made: the system address is the locked one.
    mdl->MappedSystemVa = mdl->LockedVa;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}

NTSTATUS ReadUserMemory(PVOID destination, const void* userAddress, SIZE_T length)
{
    const uint8_t* source = ResolveUser(userAddress, length);
    if (source == nullptr)
        return STATUS_ACCESS_VIOLATION;
    // A length of zero still needs a known token, because Resolve checks the slot and check bits
    // first.
    if (length != 0)
        std::memmove(destination, source, length);
    return STATUS_SUCCESS;
}

NTSTATUS WriteUserMemory(void* userAddress, const void* source, SIZE_T length)
{
    uint8_t* destination = ResolveUser(userAddress, length);
    if (destination == nullptr)
        return STATUS_ACCESS_VIOLATION;
    if (length != 0)
        std::memmove(destination, source, length);
    return STATUS_SUCCESS;
}

SIZE_T UserBufferLength(const void* userAddress)
{
    const uintptr_t token = reinterpret_cast<uintptr_t>(userAddress);
    if (tUserBuffers == nullptr || token > UINT32_MAX)
        return 0;
    return tUserBuffers->Length(static_cast<uint32_t>(token));
}

} // namespace Nt

namespace Nt::Host {

uint32_t CUserBufferTable::Register(void* address, ULONG length)
{
    // For example, the first buffer at an address ending in 0xABCD gets token 0x0001ABCD. Insert
    // keeps the size below kMaximumBuffers, so the slot always fits in the high 16 bits.
    const uint32_t token =
        static_cast<uint32_t>(mBuffers.size() + 1) << 16 | (reinterpret_cast<uintptr_t>(address) & 0xFFFF);
    return Insert(token, address, length) ? token : 0;
}

bool CUserBufferTable::Insert(uint32_t token, void* address, ULONG length)
{
    // Tokens must arrive in slot order, which keeps slot equal to the index plus one. A token
    // naming slot 3 while one buffer is held is refused.
    if (mBuffers.size() >= kMaximumBuffers || (token >> 16) != mBuffers.size() + 1)
        return false;
    mBuffers.push_back({static_cast<uint8_t*>(address), length, static_cast<uint16_t>(token & 0xFFFF)});
    return true;
}

uint8_t* CUserBufferTable::Resolve(uint32_t token, SIZE_T length) const
{
    const uint32_t slot = token >> 16;
    // Slot 0 is never assigned, so token 0 (a null address) never resolves.
    if (slot == 0 || slot > mBuffers.size())
        return nullptr;
    const SBuffer& buffer = mBuffers[slot - 1];
    // A token always resolves to its buffer's start, so `length` is checked against the whole
    // buffer. For a 100-byte buffer, 100 resolves and 101 gives null.
    if (buffer.check != (token & 0xFFFF) || length > buffer.length)
        return nullptr;
    return buffer.address;
}

SIZE_T CUserBufferTable::Length(uint32_t token) const
{
    // A length of 0 checks only that the token is valid.
    return Resolve(token, 0) != nullptr ? mBuffers[(token >> 16) - 1].length : 0;
}

std::vector<CUserBufferTable::SRegistered> CUserBufferTable::Registered() const
{
    std::vector<SRegistered> registered;
    for (size_t slot = 0; slot < mBuffers.size(); ++slot) {
        const SBuffer& buffer = mBuffers[slot];
        // Each token is rebuilt from its slot and stored check bits, just as Register built it.
        registered.push_back({static_cast<uint32_t>(slot + 1) << 16 | buffer.check, buffer.address, buffer.length});
    }
    return registered;
}

const CUserBufferTable* CurrentUserBuffers()
{
    return tUserBuffers;
}

// The constructor saves the previous table and the destructor restores it, so nested scopes on one
// thread unwind in reverse order.
CUserBufferScope::CUserBufferScope(const CUserBufferTable* table) : mPrevious(tUserBuffers)
{
    tUserBuffers = table;
}

CUserBufferScope::~CUserBufferScope()
{
    tUserBuffers = mPrevious;
}

} // namespace Nt::Host
