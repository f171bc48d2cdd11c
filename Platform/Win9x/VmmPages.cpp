// Page locks. A request's buffers are those its sender registered with it
// (Platform/Kernel, UserMemory.h): a range of pages locks when it lies in
// the pages of one of them, named by the buffer's user address (its token,
// whose offset in its page is the buffer's own) or by where the buffer lies
// in memory. The global address answered is where those pages lie in
// memory; the lock is kept until the matching unlock.
#include <mutex>
#include <vector>

#include "Platform/Kernel/UserMemory.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Vmm.h"
#include "Platform/Win9x/Win9xInternal.h"

namespace W9x {
namespace {

struct SPageLock {
    uintptr_t page; // the first global page
    uint32_t pages;
};

struct SPageLocks {
    std::mutex mutex;
    std::vector<SPageLock> locks;
};

SPageLocks& Locks()
{
    static SPageLocks* locks = new SPageLocks; // lives as long as any thread may unlock
    return *locks;
}

// Whether pages [page, page + pages) lie in the pages of `length` bytes at
// `start`.
bool PagesInside(uintptr_t page, uint32_t pages, uintptr_t start, Nt::ULONG length)
{
    if (length == 0 || pages == 0)
        return false;
    const uintptr_t first = start >> kPageShift;
    const uintptr_t last = (start + length - 1) >> kPageShift;
    return page >= first && page <= last && pages - 1 <= last - page;
}

// The first global page of the range, 0 when no registered buffer holds it.
uintptr_t GlobalPageOf(uintptr_t page, uint32_t pages)
{
    const Nt::Host::CUserBufferTable* table = Nt::Host::CurrentUserBuffers();
    if (table == nullptr)
        return 0;
    for (const auto& buffer : table->Registered()) {
        const auto address = reinterpret_cast<uintptr_t>(buffer.address);
        if (PagesInside(page, pages, buffer.token, buffer.length))
            return (address >> kPageShift) + (page - (uintptr_t{buffer.token} >> kPageShift));
        if (PagesInside(page, pages, address, buffer.length))
            return page;
    }
    return 0;
}

} // namespace

uintptr_t _LinPageLock(uintptr_t page, uint32_t pages, uint32_t flags)
{
    RequireRing0("_LinPageLock");
    detail::LogVmmCall("_LinPageLock", page, pages, flags);
    if (detail::TakeVmmFault("_LinPageLock"))
        return 0;
    const uintptr_t global = GlobalPageOf(page, pages);
    if (global == 0)
        return 0;
    SPageLocks& locks = Locks();
    std::lock_guard lock(locks.mutex);
    locks.locks.push_back({global, pages});
    return global << kPageShift;
}

uint32_t _LinPageUnLock(uintptr_t page, uint32_t pages, uint32_t flags)
{
    RequireRing0("_LinPageUnLock");
    detail::LogVmmCall("_LinPageUnLock", page, pages, flags);
    if (detail::TakeVmmFault("_LinPageUnLock"))
        return 0;
    SPageLocks& locks = Locks();
    std::lock_guard lock(locks.mutex);
    for (auto held = locks.locks.begin(); held != locks.locks.end(); ++held) {
        if (held->page == page && held->pages == pages) {
            locks.locks.erase(held);
            return 1;
        }
    }
    return 0;
}

namespace detail {

void PageLockLeftovers(std::string& text)
{
    SPageLocks& locks = Locks();
    std::lock_guard lock(locks.mutex);
    AppendCount(text, locks.locks.size(), "page locks");
}

void ResetPageLocks()
{
    SPageLocks& locks = Locks();
    std::lock_guard lock(locks.mutex);
    locks.locks.clear();
}

} // namespace detail
} // namespace W9x
