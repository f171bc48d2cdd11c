#include "Platform/Win32/Win32Time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <thread>
#include <vector>

#include "TestSupport/TickCount.h"

namespace Qvt::Win32 {
namespace {

TEST(TickCount, SeamAnswersFixedOrSteppingValuesAndWraps)
{
    struct Case {
        DWORD first, step;
        std::vector<DWORD> readings;
    };
    const Case cases[] = {
        {1234, 0, {1234, 1234, 1234}},
        {0, 37, {0, 37, 74, 111}},
        {0xFFFFFFFF, 1, {0xFFFFFFFF, 0, 1}},
        {0xFFFFFFF0, 37, {0xFFFFFFF0, 0x15, 0x3A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.step);
        test::ScopedTickCount tick(c.first, c.step);
        for (DWORD expected : c.readings)
            EXPECT_EQ(GetTickCount(), expected);
    }
}

// The kernel's uptime (seconds since boot, suspended time included).
double UptimeSeconds()
{
    std::ifstream uptime("/proc/uptime");
    double seconds = -1;
    uptime >> seconds;
    return seconds;
}

TEST(TickCount, MachineCountIsMillisecondsSinceBootCutTo32Bits)
{
    {
        test::ScopedTickCount fixed(5); // gone again: the machine's clock is back
    }
    const double uptime = UptimeSeconds();
    ASSERT_GE(uptime, 0);
    const DWORD expected = static_cast<DWORD>(std::llround(uptime * 1000));
    const DWORD difference = GetTickCount() - expected; // modulo 2^32
    EXPECT_LT(difference, 2000u) << "uptime " << uptime;

    const DWORD before = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - before), 30u);
}

} // namespace
} // namespace Qvt::Win32
