/*
 * Implements the test memory hook: it counts allocations, fails the chosen one, and pairs each
 * free with its live block to catch size mismatches.
 */
#include "TestSupport/MemoryHook.h"

#include <algorithm>

namespace Qvt::test {

bool ScopedMemoryHook::FreedBlock::IsZero() const
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

ScopedMemoryHook::ScopedMemoryHook() : mPrevious(SetMemoryHook(this)) {}

ScopedMemoryHook::~ScopedMemoryHook()
{
    SetMemoryHook(mPrevious);
}

bool ScopedMemoryHook::AllFreedZero() const
{
    return std::all_of(mFreed.begin(), mFreed.end(), [](const FreedBlock& b) { return b.IsZero(); });
}

bool ScopedMemoryHook::AllowAllocation(std::size_t)
{
    ++mAllocations;
    if (mFailCountdown == 0)
        return true;
    // With FailAllocation(2), the first call takes the countdown to 1 and succeeds, and the second
    // takes it to 0 and fails. After that the countdown stays 0 and every allocation succeeds.
    return --mFailCountdown != 0;
}

void ScopedMemoryHook::BlockAllocated(const void* block, std::size_t size)
{
    mLive[block] = size;
}

void ScopedMemoryHook::BlockFreed(const void* block, std::size_t size)
{
    // Blocks made before the hook came are not known to it.
    if (auto live = mLive.find(block); live != mLive.end()) {
        if (live->second != size)
            ++mSizeMismatches;
        mLive.erase(live);
    }
    // The bytes are copied even for blocks the hook never saw allocated.
    const auto* bytes = static_cast<const uint8_t*>(block);
    mFreed.push_back({size, std::vector<uint8_t>(bytes, bytes + size)});
}

} // namespace Qvt::test
