#include "Platform/Win32/Win32Time.h"

#include <time.h>

#include <atomic>
#include <cstdint>

namespace Qvt::Win32 {
namespace {
std::atomic<bool> gTestClock{false};
std::atomic<DWORD> gTestNext{0};
std::atomic<DWORD> gTestStep{0};
} // namespace

DWORD GetTickCount()
{
    if (gTestClock.load(std::memory_order_acquire))
        return gTestNext.fetch_add(gTestStep.load(std::memory_order_relaxed), std::memory_order_relaxed);
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const uint64_t milliseconds = static_cast<uint64_t>(now.tv_sec) * 1000u +
                                  static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(milliseconds);
}

void SetTickCountForTest(DWORD first, DWORD step)
{
    gTestNext.store(first, std::memory_order_relaxed);
    gTestStep.store(step, std::memory_order_relaxed);
    gTestClock.store(true, std::memory_order_release);
}

void ResetTickCountForTest()
{
    gTestClock.store(false, std::memory_order_release);
}

} // namespace Qvt::Win32
