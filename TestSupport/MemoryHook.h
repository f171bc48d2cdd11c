// A memory hook for tests: fails a chosen allocation of the allocation pair
// (Base/QvtMemory.h) and keeps a copy of every block as it is freed,
// so that a test can show out-of-memory paths and that secrets were wiped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "Base/QvtMemory.h"

namespace Qvt::test {

class ScopedMemoryHook final : public IMemoryHook {
public:
    struct FreedBlock {
        std::size_t size;
        std::vector<uint8_t> bytes;
        bool IsZero() const;
    };

    // Installs the hook; the destructor puts back the one it replaced.
    ScopedMemoryHook();
    ~ScopedMemoryHook();
    ScopedMemoryHook(const ScopedMemoryHook&) = delete;
    ScopedMemoryHook& operator=(const ScopedMemoryHook&) = delete;

    // The k-th allocation from now (1 = the next one) fails; 0 cancels.
    void FailAllocation(uint32_t k) { mFailCountdown = k; }

    // Allocations asked for since the hook was installed, failed ones included.
    uint32_t Allocations() const { return mAllocations; }
    // The blocks freed since the hook was installed (or the last ClearFreed),
    // in order, with their bytes as they were when freed.
    const std::vector<FreedBlock>& Freed() const { return mFreed; }
    void ClearFreed() { mFreed.clear(); }
    // True when every freed block was all zeros.
    bool AllFreedZero() const;
    // Frees that named another size than the block was allocated with.
    uint32_t SizeMismatches() const { return mSizeMismatches; }

private:
    bool AllowAllocation(std::size_t size) override;
    void BlockAllocated(const void* block, std::size_t size) override;
    void BlockFreed(const void* block, std::size_t size) override;

    IMemoryHook* mPrevious;
    uint32_t mFailCountdown = 0;
    uint32_t mAllocations = 0;
    uint32_t mSizeMismatches = 0;
    std::map<const void*, std::size_t> mLive;
    std::vector<FreedBlock> mFreed;
};

} // namespace Qvt::test
