/*
 * Answers the boot-time clock in milliseconds, cut to 32 bits. A test can switch it to a counter
 * that starts at a set value and advances by a set step at each reading.
 */
#include "Platform/Posix/TickCount.h"

#include <time.h>

#include <atomic>

namespace Qvt::Posix {
namespace {
std::atomic<bool> gTestClock{false};
std::atomic<uint32_t> gTestNext{0};
std::atomic<uint32_t> gTestStep{0};
} // namespace

uint32_t TickCount()
{
    // This acquire load pairs with the release store in SetTickCountForTest, so a reader that sees
    // the flag also sees the start and step stored before it.
    if (gTestClock.load(std::memory_order_acquire))
        return gTestNext.fetch_add(gTestStep.load(std::memory_order_relaxed), std::memory_order_relaxed);
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    // The sum is taken in 64 bits and only then cut, so the result wraps cleanly at 2^32
    // milliseconds.
    const uint64_t milliseconds = static_cast<uint64_t>(now.tv_sec) * 1000u +
                                  static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(milliseconds);
}

void SetTickCountForTest(uint32_t first, uint32_t step)
{
    gTestNext.store(first, std::memory_order_relaxed);
    gTestStep.store(step, std::memory_order_relaxed);
    gTestClock.store(true, std::memory_order_release);
}

void ResetTickCountForTest()
{
    gTestClock.store(false, std::memory_order_release);
}

} // namespace Qvt::Posix
