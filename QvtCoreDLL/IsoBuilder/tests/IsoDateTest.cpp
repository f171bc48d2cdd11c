/*
 * Tests the 7-byte recorded date: the year counted from 1900 (124 is 2024), then month, day, hour,
 * minute, second, and a signed UTC offset in 15-minute units. Real zones run through the host
 * local-time seam in a forked child with TZ set, and the bytes come back over a pipe. Further
 * cases check that offsets truncate, that moments outside the year byte's range clamp, and that
 * IsoUtcTime matches gmtime_r.
 */
#include "QvtCoreDLL/IsoBuilder/IsoDate.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>

#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"

namespace Qvt {
namespace {

using DateBytes = std::array<uint8_t, 7>;

// IsoDate fills a plain seven-byte buffer; copying it into std::array lets EXPECT_EQ compare whole
// dates and print them on failure.
DateBytes StoredBytes(const IsoLocalDate& date)
{
    uint8_t out[7];
    IsoDate(date, out);
    return {out[0], out[1], out[2], out[3], out[4], out[5], out[6]};
}

// The 7-byte date of `time` in time zone `zone`, worked out by the host's
// local time in a child process, so the test's own zone stays as it is.
DateBytes DateInZone(const char* zone, int64_t time)
{
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    // Forking keeps setenv and tzset inside the child, so the parent's zone and the later cases
    // stay as they were.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        const DateBytes bytes = StoredBytes(IsoLocalDateOf(time, IsoHostSeams().localTime));
        // A short write becomes a nonzero exit status; _exit skips atexit handlers and static
        // destructors in the copied test process.
        const bool written = ::write(pipeFds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    DateBytes bytes{};
    // The parent closed its own write end first, so if the child dies without writing, read
    // returns 0 and fails the expectation instead of blocking.
    EXPECT_EQ(::read(pipeFds[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child succeeded only if it exited normally with status 0, which it does only after
    // writing all seven bytes.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return bytes;
}

constexpr int64_t kJanuary2024 = 1705320000; // 2024-01-15 12:00:00 UTC
constexpr int64_t kJuly2024 = 1721044800;    // 2024-07-15 12:00:00 UTC

TEST(IsoDate, OffsetsOfRealZonesInFifteenMinuteUnits)
{
    struct Case {
        const char* zone;
        int64_t time;
        int8_t offset;
    };
    const Case cases[] = {
        {"Asia/Shanghai", kJanuary2024, 32},
        {"America/St_Johns", kJanuary2024, -14}, // -3:30
        {"Asia/Kathmandu", kJanuary2024, 23},    // +5:45
        {"Pacific/Chatham", kJuly2024, 51},      // +12:45 in its winter
        {"Pacific/Chatham", kJanuary2024, 55},   // +13:45 in its summer
        {"UTC", kJanuary2024, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        // Byte 6 is read as signed so western zones compare, e.g. St_Johns at -3:30 is -210
        // minutes, and -210 / 15 = -14.
        EXPECT_EQ(static_cast<int8_t>(DateInZone(c.zone, c.time)[6]), c.offset);
    }
}

TEST(IsoDate, NewYearMorningAtPlusEightIsStillPlusEight)
{
    // 2024-01-01 05:00 in Shanghai is 2023-12-31 21:00 UTC: the years differ.
    const int64_t time = 1704056400;
    // Every byte follows Shanghai wall time, not UTC; the offset 32 is 8 hours times 4 units.
    EXPECT_EQ(DateInZone("Asia/Shanghai", time), (DateBytes{124, 1, 1, 5, 0, 0, 32}));
    // And the other way round: 2023-12-31 23:00 in New York is 2024-01-01 UTC.
    EXPECT_EQ(DateInZone("America/New_York", 1704081600),
              (DateBytes{123, 12, 31, 23, 0, 0, static_cast<uint8_t>(-20)}));
}

TEST(IsoDate, OffsetTruncatesTowardsZero)
{
    std::tm utc{};
    utc.tm_year = 124;
    utc.tm_hour = 10;
    utc.tm_min = 29;
    std::tm local = utc;
    // The local time 10:00 against UTC 10:29 is -29 minutes; -29 / 15 truncates to -1, where
    // flooring would give -2.
    local.tm_min = 0; // 29 minutes behind: -1 unit, not -2
    EXPECT_EQ(IsoUtcOffset(local, utc), -1);
    local.tm_min = 58; // 29 minutes ahead
    EXPECT_EQ(IsoUtcOffset(local, utc), 1);
}

TEST(IsoDate, MomentsOutsideTheYearByteAreClamped)
{
    // This seam treats local time as UTC, so the offset stays 0 and only the clamping is tested.
    const IsoLocalTimeFunction utc = [](int64_t time, std::tm& local) {
        local = IsoUtcTime(time);
        return true;
    };
    const IsoLocalTimeFunction failing = [](int64_t, std::tm&) { return false; };
    const DateBytes earliest{0, 1, 1, 0, 0, 0, 0};
    const DateBytes latest{255, 12, 31, 23, 59, 59, 0};

    // 1900-01-01 00:00 UTC is -2208988800; 60 seconds later is the first minute inside the range,
    // kept as is.
    EXPECT_EQ(StoredBytes(IsoLocalDateOf(-2208988740, utc)), (DateBytes{0, 1, 1, 0, 1, 0, 0}));
    EXPECT_EQ(StoredBytes(IsoLocalDateOf(-2208988801, utc)), earliest); // 1899-12-31 23:59:59
    EXPECT_EQ(StoredBytes(IsoLocalDateOf(5869583998, utc)), (DateBytes{255, 12, 31, 23, 59, 58, 0}));
    EXPECT_EQ(StoredBytes(IsoLocalDateOf(5869584000, utc)), latest); // 2156-01-01 00:00:00
    EXPECT_EQ(StoredBytes(IsoLocalDateOf(INT64_MIN, utc)), earliest);
    EXPECT_EQ(StoredBytes(IsoLocalDateOf(INT64_MAX, utc)), latest);
    // A zone that cannot convert: the nearer end.
    EXPECT_EQ(StoredBytes(IsoLocalDateOf(0, failing)), earliest);
    EXPECT_EQ(StoredBytes(IsoLocalDateOf(4102444800, failing)), latest); // 2100
}

TEST(IsoDate, UtcFieldsAgreeWithTheCLibrary)
{
    // Across leap days, centuries and before 1970.
    for (int64_t time = -4102444800; time < 7258118400; time += 86400 * 37 + 3607) {
        const time_t t = static_cast<time_t>(time);
        std::tm expected{};
        ASSERT_NE(::gmtime_r(&t, &expected), nullptr);
        // The loop steps 37 days plus 3607 seconds at a time, so hours, minutes and seconds vary
        // as well as the day; tm_yday is compared too.
        const std::tm got = IsoUtcTime(time);
        const auto fields = [](const std::tm& t) {
            return std::array<int, 7>{t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_yday};
        };
        ASSERT_EQ(fields(got), fields(expected)) << time;
    }
}

} // namespace
} // namespace Qvt
