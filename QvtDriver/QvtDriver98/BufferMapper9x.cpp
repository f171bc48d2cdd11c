/*
 * Locks the pages under a caller's buffer, maps them globally and later unlocks them. PagesTouched
 * gives the page count that both calls pass, and because the mapped address keeps the caller's
 * page offset, the lock and the unlock cover the same number of pages.
 */
#include "QvtDriver/QvtDriver98/BufferMapper9x.h"

#include "Platform/Win9x/Vmm.h"

namespace Qvt {
namespace {

constexpr uintptr_t kPageOffsetMask = (uintptr_t{1} << W9x::kPageShift) - 1;

} // namespace

uint32_t CQvtBufferMapper9x::PagesTouched(uintptr_t address, uint32_t length)
{
    // For example, address 0x1FFC and length 8 give last = 7. The offsets 7 + 0xFFC cross one page
    // boundary and 7 >> 12 is 0, so the count is 2. A length of 0 would wrap last, which is why
    // both callers skip it.
    const uint32_t last = length - 1;
    return static_cast<uint32_t>((((last & kPageOffsetMask) + (address & kPageOffsetMask)) >> W9x::kPageShift) +
                                 (last >> W9x::kPageShift) + 1);
}

CErrorState CQvtBufferMapper9x::LockBuffer(Nt::PVOID address, uint32_t length, Nt::KPROCESSOR_MODE,
                                           QvtLockHandle** handle, uint8_t** mapped)
{
    *handle = nullptr;
    *mapped = nullptr;
    auto* record = new QvtLockHandle;
    if (record == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    record->address = address;
    record->length = length;
    record->mapped = static_cast<uint8_t*>(address);
    if (length != 0) {
        const auto linear = reinterpret_cast<uintptr_t>(address);
        const uintptr_t global =
            W9x::_LinPageLock(linear >> W9x::kPageShift, PagesTouched(linear, length), W9x::PAGEMAPGLOBAL);
        if (global == 0) {
            delete record;
            return CErrorState(eQvtError_MemoryOperation);
        }
        // The lock answers with a page-aligned global address, so the caller's offset within its
        // first page is added back.
        record->mapped = reinterpret_cast<uint8_t*>(global + (linear & kPageOffsetMask));
    }
    *handle = record;
    *mapped = record->mapped;
    return {};
}

CErrorState CQvtBufferMapper9x::UnlockBuffer(QvtLockHandle* handle)
{
    bool unlocked = true;
    if (handle->length != 0) {
        // The unlock goes by the mapped address, which has the caller's page offset, so
        // PagesTouched gives the same count as it did at the lock.
        const auto mapped = reinterpret_cast<uintptr_t>(handle->mapped);
        unlocked = W9x::_LinPageUnLock(mapped >> W9x::kPageShift, PagesTouched(mapped, handle->length),
                                       W9x::PAGEMAPGLOBAL) != 0;
    }
    // The record is freed even when the unlock fails.
    delete handle;
    return unlocked ? CErrorState() : CErrorState(eQvtError_MemoryOperation);
}

} // namespace Qvt
