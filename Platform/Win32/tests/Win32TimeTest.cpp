/*
 * Tests of Win32Time: GetTickCount through the ScopedTickCount seam and from the machine's uptime,
 * DOS dates and times turned into FILETIMEs, and local FILETIMEs turned into UTC under the TZ
 * zone's rules. FILETIMEs are compared as their 64-bit value in 100-nanosecond units, so the
 * expected numbers can be written whole.
 */
#include "Platform/Win32/Win32Time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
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
    // The seam answers first, then adds step on each call modulo 2^32. For example, 0xFFFFFFF0 +
    // 37 is 0x100000015, kept as 0x15, and 37 more gives 0x3A.
    const Case cases[] = {
        {1234, 0, {1234, 1234, 1234}},
        {0, 37, {0, 37, 74, 111}},
        {0xFFFFFFFF, 1, {0xFFFFFFFF, 0, 1}},
        {0xFFFFFFF0, 37, {0xFFFFFFF0, 0x15, 0x3A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.step);
        Qvt::test::ScopedTickCount tick(c.first, c.step);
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
        // The scope ends at once, which checks that the seam undoes itself.
        Qvt::test::ScopedTickCount fixed(5); // gone again: the machine's clock is back
    }
    const double uptime = UptimeSeconds();
    ASSERT_GE(uptime, 0);
    // Uptime in seconds becomes milliseconds cut to 32 bits, as the tick count is.
    const DWORD expected = static_cast<DWORD>(std::llround(uptime * 1000));
    // Unsigned subtraction wraps, so a count just past a wrap still gives a small difference; the
    // 2000 ms allow for the time between the two readings.
    const DWORD difference = GetTickCount() - expected; // modulo 2^32
    EXPECT_LT(difference, 2000u) << "uptime " << uptime;

    const DWORD before = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The cast keeps the difference in 32 bits if the count wraps during the sleep.
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - before), 30u);
}

uint64_t Value(const FILETIME& time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FileTime(uint64_t value)
{
    // FILETIME's low half comes first in the braces.
    return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Expected file times from Python's datetime.
TEST(FileTimes, DosDateTimesBecomeFileTimesInTheirRange)
{
    struct Case {
        WORD date, time;
        uint64_t expected; // 0: refused
    };
    const Case cases[] = {
        {0x0021, 0x0000, 119600064000000000},  // 1980-01-01 00:00:00, the first
        {0xFF9F, 0xBF7D, 159992927980000000},  // 2107-12-31 23:59:58, the last
        {0x285D, 0x645C, 125963012960000000},  // 2000-02-29 12:34:56
        {0x2A5D, 0x0000, 0},                   // 2001-02-29
        {0x0001, 0x0000, 0},                   // month 0
        {0x01A1, 0x0000, 0},                   // month 13
        {0x0020, 0x0000, 0},                   // day 0
        {0x0021, 0xC000, 0},                   // 24:00
        {0x0021, 0x0780, 0},                   // minute 60
        {0x0021, 0x001E, 0},                   // second 60
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.date << " " << c.time);
        // Seeding 7 shows that a refused conversion leaves the output untouched.
        FILETIME time = FileTime(7);
        EXPECT_EQ(DosDateTimeToFileTime(c.date, c.time, &time), c.expected != 0);
        EXPECT_EQ(Value(time), c.expected != 0 ? c.expected : 7);
    }
}

// A local time in TZ's zone as UTC, with daylight saving as it was then.
TEST(FileTimes, LocalTimesBecomeUtcUnderTheZonesRulesOfTheirDate)
{
    struct Case {
        const char* zone;
        const char* what;
        uint64_t local, utc;
    };
    // The expected UTC is local time minus the offset then in force: 8 h in Shanghai, 1 h in
    // Berlin's winter, 2 h in its summer. The 02:30 that the spring change skips is taken at the
    // winter offset. The fraction .1234567 survives as the last seven digits.
    const Case cases[] = {
        {"Asia/Shanghai", "2024-01-15 08:00", 133497792000000000, 133497504000000000},
        {"Europe/Berlin", "2024-01-15 01:00, winter", 133497540000000000, 133497504000000000},
        {"Europe/Berlin", "2024-07-15 02:00, summer", 133654824000000000, 133654752000000000},
        {"Europe/Berlin", "2024-03-31 02:30, skipped", 133563258000000000, 133563222000000000},
        {"Europe/Berlin", "2024-07-15 02:00:00.1234567", 133654824001234567, 133654752001234567},
    };
    const char* saved = std::getenv("TZ");
    // TZ's value is copied, since setenv may invalidate the pointer getenv gave.
    const std::string previous = saved != nullptr ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        const FILETIME local = FileTime(c.local);
        FILETIME utc{};
        EXPECT_TRUE(LocalFileTimeToFileTime(&local, &utc));
        EXPECT_EQ(Value(utc), c.utc);
    }
    // The earlier zone, or its absence, is restored so that later tests see the same TZ.
    if (saved != nullptr)
        ::setenv("TZ", previous.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace
} // namespace Qvt::Win32
