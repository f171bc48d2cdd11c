/*
 * Backs the tagged pool with one process-wide table guarded by a mutex. Allocate picks the backing
 * by type and size: an anonymous mapping for paged blocks of 1 MiB or more, the secret allocator
 * for NonPagedPoolSecret, and malloc otherwise. It then records the block in mLive and adds to the
 * counters kept per tag and pool type in mUsage. Free finds the block, checks its tag and the
 * IRQL, and takes it out of the table and counters under the lock, then releases the memory after
 * dropping it. The Host functions read the counters, report what is left and arm the failure
 * injection that Allocate checks first.
 */
#include "Platform/Kernel/Pool.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <sys/mman.h>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Irql.h"
#include "Platform/Kernel/KernelThread.h"
#include "Platform/Posix/SecretMemory.h"

namespace Nt {
namespace {

// Large paged blocks (a memory disk's sectors) are anonymous mappings: zero
// when made, backed only where touched, and unmapped when freed, so that a
// late touch faults at once.
constexpr SIZE_T kMappedPagedBlock = SIZE_T{1} << 20;

// What the table keeps for a live block, so that Free can update the counters and choose how to
// release it without help from the caller.
struct SBlock {
    SIZE_T size;
    ULONG tag;
    POOL_TYPE type;
    bool mapped;
};

// The spaces around each name matter because Outstanding puts it between the quoted tag and the
// count, giving e.g. "Ddk " paged 3 blocks 96 bytes.
const char* PoolName(POOL_TYPE type)
{
    return type == PagedPool ? " paged " : type == NonPagedPoolSecret ? " secret " : " non-paged ";
}

bool MappedBlock(POOL_TYPE type, SIZE_T size)
{
    return type == PagedPool && size >= kMappedPagedBlock;
}

class CPool {
public:
    static CPool& Instance()
    {
        static CPool* pool = new CPool;  // lives as long as any thread may free
        return *pool;
    }

    PVOID Allocate(POOL_TYPE type, SIZE_T size, ULONG tag)
    {
        std::lock_guard lock(mMutex);
        // Injected failures are decided before any memory is taken, so a failed call changes no
        // counter, not even allocations.
        if (FailsNow(tag))
            return nullptr;
        const bool mapped = MappedBlock(type, size);
        void* block = nullptr;
        if (mapped) {
            // MAP_NORESERVE reserves no swap up front, so a large memory disk costs only the pages
            // it writes.
            block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (block == MAP_FAILED)
                return nullptr;
        } else if (type == NonPagedPoolSecret) {
            block = Qvt::Posix::AllocateSecretBlock(size);
            if (block == nullptr)
                return nullptr;
        } else {
            // Asking for 1 byte when 0 are wanted gives each empty block a distinct, non-null
            // address to key mLive by; its recorded size stays 0.
            block = std::malloc(size == 0 ? 1 : size);
            if (block == nullptr)
                return nullptr;
        }
        mLive.emplace(block, SBlock{size, tag, type, mapped});
        // operator[] starts a tag and type pair that has not been seen before at all-zero
        // counters.
        Host::SPoolUsage& usage = mUsage[{tag, type}];
        ++usage.blocks;
        usage.bytes += size;
        ++usage.allocations;
        return block;
    }

    void Free(PVOID block, const ULONG* tag)
    {
        std::unique_lock lock(mMutex);
        const auto found = mLive.find(block);
        if (found == mLive.end()) {
            // The mutex is released before stopping, so the table is not left locked.
            lock.unlock();
            StopKernel(BAD_POOL_CALLER, "BAD_POOL_CALLER", "ExFreePool of %p, a block freed twice or not from the pool",
                       block);
        }
        // Copied because erasing the entry below invalidates `found`.
        const SBlock info = found->second;
        if (tag != nullptr && *tag != info.tag) {
            lock.unlock();
            StopKernel(BAD_POOL_CALLER, "BAD_POOL_CALLER", "ExFreePoolWithTag of %p with tag %s, allocated with %s",
                       block, TagText(*tag).c_str(), TagText(info.tag).c_str());
        }
        // Paged blocks may only be freed below dispatch level, the same rule as for allocation.
        // The check comes before the erase, so a refused free leaves the table unchanged.
        if (info.type == PagedPool && KeGetCurrentIrql() >= DISPATCH_LEVEL) {
            lock.unlock();
            RequireBelowDispatch("ExFreePool of paged pool");
        }
        mLive.erase(found);
        Host::SPoolUsage& usage = mUsage[{info.tag, info.type}];
        --usage.blocks;
        usage.bytes -= info.size;
        // The counters already show the block as gone, so munmap, wiping and free run without
        // holding up other pool callers.
        lock.unlock();
        if (info.mapped) {
            ::munmap(block, info.size);
            return;
        }
        if (info.type == NonPagedPoolSecret) {
            Qvt::Posix::FreeSecretBlock(block, info.size);
            return;
        }
        // Poisoning means a use after free reads a known pattern rather than stale data.
        std::memset(block, Host::kFreedPoolByte, info.size);
        std::free(block);
    }

    Host::SPoolUsage Usage(ULONG tag, POOL_TYPE type)
    {
        std::lock_guard lock(mMutex);
        const auto found = mUsage.find({tag, type});
        // A pair that was never used answers all-zero usage.
        return found == mUsage.end() ? Host::SPoolUsage{} : found->second;
    }

    Host::SPoolUsage Total()
    {
        std::lock_guard lock(mMutex);
        Host::SPoolUsage total;
        for (const auto& [key, usage] : mUsage) {
            total.blocks += usage.blocks;
            total.bytes += usage.bytes;
            total.allocations += usage.allocations;
        }
        return total;
    }

    std::string Outstanding()
    {
        std::lock_guard lock(mMutex);
        std::string text;
        // std::map orders by tag and then by type, so the report reads the same from run to run;
        // pairs with no live block are skipped.
        for (const auto& [key, usage] : mUsage) {
            if (usage.blocks == 0)
                continue;
            text += (text.empty() ? "" : ", ") + TagText(key.first) + PoolName(key.second) +
                    std::to_string(usage.blocks) + " blocks " + std::to_string(usage.bytes) + " bytes";
        }
        return text;
    }

    void FailNth(uint32_t nth)
    {
        std::lock_guard lock(mMutex);
        mFailCountdown = nth;
    }

    void FailTag(ULONG tag)
    {
        std::lock_guard lock(mMutex);
        mFailTag = tag;
    }

private:
    // Runs under mMutex. A tag match fails the allocation without moving the countdown. With
    // FailNth(2), the next call takes the countdown from 2 to 1 and succeeds, and the one after
    // takes it to 0 and fails; at 0 nothing more fails.
    bool FailsNow(ULONG tag)
    {
        if (mFailTag != 0 && tag == mFailTag)
            return true;
        return mFailCountdown != 0 && --mFailCountdown == 0;
    }

    // Low byte first, matching PoolTag; bytes that are not printable show as '?'.
    static std::string TagText(ULONG tag)
    {
        std::string text = "\"";
        for (int i = 0; i < 4; ++i) {
            const char c = static_cast<char>(tag >> (8 * i));
            text += (c >= 0x20 && c < 0x7F) ? c : '?';
        }
        return text + "\"";
    }

    std::mutex mMutex;
    // Keyed by the address the caller holds; an address is here exactly while its block is live.
    std::unordered_map<const void*, SBlock> mLive;
    // Entries stay once created, so allocations keeps counting after every block of the pair is
    // freed.
    std::map<std::pair<ULONG, POOL_TYPE>, Host::SPoolUsage> mUsage;
    uint32_t mFailCountdown = 0;
    ULONG mFailTag = 0;
};

} // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag)
{
    // Checked here before the pool's lock is taken; other pool types may be allocated at any IRQL.
    if (poolType == PagedPool)
        RequireBelowDispatch("ExAllocatePoolWithTag of paged pool");
    return CPool::Instance().Allocate(poolType, numberOfBytes, tag);
}

void ExFreePoolWithTag(PVOID block, ULONG tag)
{
    // Passing the tag's address lets Free tell a tagged free apart from ExFreePool, which passes
    // null.
    CPool::Instance().Free(block, &tag);
}

void ExFreePool(PVOID block)
{
    CPool::Instance().Free(block, nullptr);
}

} // namespace Nt

namespace Nt::Host {

SPoolUsage PoolUsage(ULONG tag, POOL_TYPE poolType)
{
    return CPool::Instance().Usage(tag, poolType);
}

SPoolUsage TotalPoolUsage()
{
    return CPool::Instance().Total();
}

void AssertPoolEmpty()
{
    const std::string outstanding = CPool::Instance().Outstanding();
    if (!outstanding.empty())
        StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "POOL_LEFT_ALLOCATED", "%s", outstanding.c_str());
}

void FailNthPoolAllocation(uint32_t nth)
{
    CPool::Instance().FailNth(nth);
}

void FailPoolTag(ULONG tag)
{
    CPool::Instance().FailTag(tag);
}

} // namespace Nt::Host
