/*
 * Turns the host's clocks and calendar into Win32 time values: the tick count, the local time of
 * day, OLE dates and file times. The calendar conversions count days from the POSIX epoch through
 * DaysFromCivil, and file times pass through timespec, so FileTimeFromTimespec is where seconds
 * become 100 ns intervals. Date fields are checked against DaysInMonth before any day number is
 * taken. A BOOL conversion that fails returns 0 before writing its output.
 */
#include "Platform/Win32/Win32Time.h"

#include <time.h>

#include <cerrno>
#include <cstdint>

#include "Platform/Posix/TickCount.h"

namespace Qvt::Win32 {

DWORD GetTickCount()
{
    return Posix::TickCount();
}

namespace {

// Days from 1 January 1970 to the given date of the proleptic Gregorian
// calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // Years start in March here, so a leap day falls last in its year. Tracing year 1970, month 1,
    // day 1: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4*146097 +
    // 135080 - 719468 = 0.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Months are indexed from March: month 3 is 0 and January 10; (153*10+2)/5 = 306 is the first
    // day of January within that year.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// month must lie in 1 to 12, because it indexes kDays; callers check the month before calling.
unsigned DaysInMonth(unsigned year, unsigned month)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// File times count 100-nanosecond intervals from 1 January 1601.
constexpr int64_t kIntervalsPerSecond = 10000000;
// 134774 days of 86400 seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

} // namespace

timespec TimespecFromFileTime(const FILETIME& time)
{
    // Dividing first keeps the nanoseconds non-negative: a value of 0 gives -11644473600 s and 0
    // ns.
    const uint64_t value = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return {static_cast<time_t>(static_cast<int64_t>(value / kIntervalsPerSecond) - kSecondsFrom1601To1970),
            static_cast<long>(value % kIntervalsPerSecond) * 100};
}

FILETIME FileTimeFromTimespec(const timespec& time)
{
    const auto seconds = static_cast<uint64_t>(static_cast<int64_t>(time.tv_sec) + kSecondsFrom1601To1970);
    // Nanoseconds below 100 are dropped: 150 ns becomes 1 interval.
    const uint64_t value = seconds * kIntervalsPerSecond + static_cast<uint64_t>(time.tv_nsec) / 100;
    return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

void GetLocalTime(SYSTEMTIME* time)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    time->wYear = static_cast<WORD>(local.tm_year + 1900);
    time->wMonth = static_cast<WORD>(local.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time->wDay = static_cast<WORD>(local.tm_mday);
    time->wHour = static_cast<WORD>(local.tm_hour);
    time->wMinute = static_cast<WORD>(local.tm_min);
    // A leap second counts as the minute's last.
    time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

BOOL SystemTimeToVariantTime(const SYSTEMTIME* time, double* date)
{
    // The month checks come before DaysInMonth, and || stops at the first failure, so the table is
    // never indexed with month 0 or 13.
    if (time->wYear < 100 || time->wYear > 9999 || time->wMonth < 1 || time->wMonth > 12 || time->wDay < 1 ||
        time->wDay > DaysInMonth(time->wYear, time->wMonth) || time->wHour > 23 || time->wMinute > 59 ||
        time->wSecond > 59)
        return 0;
    // A day before the epoch subtracts its fraction: 06:00 on day -1 gives -1.25, not -0.75.
    const int64_t days = DaysFromCivil(time->wYear, time->wMonth, time->wDay) - DaysFromCivil(1899, 12, 30);
    const double seconds = time->wHour * 3600.0 + time->wMinute * 60.0 + time->wSecond;
    // Before the epoch the fraction still counts forward from midnight.
    *date = days >= 0 ? static_cast<double>(days) + seconds / 86400.0 : static_cast<double>(days) - seconds / 86400.0;
    return 1;
}

BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, FILETIME* fileTime)
{
    // fatDate 0x0021 decodes to year 1980, month 1, day 1. A seconds field of 30 doubles to 60 and
    // is refused, as is a month field of 0 or 13 to 15.
    const unsigned year = 1980 + (fatDate >> 9);
    const unsigned month = (fatDate >> 5) & 0xF;
    const unsigned day = fatDate & 0x1F;
    const unsigned hour = fatTime >> 11;
    const unsigned minute = (fatTime >> 5) & 0x3F;
    const unsigned second = (fatTime & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return 0;
    // No zone is applied here: the fields are counted as if they were UTC, so the file time keeps
    // the DOS value's local reading.
    const int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    *fileTime = FileTimeFromTimespec({static_cast<time_t>(seconds), 0});
    return 1;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime)
{
    const timespec local = TimespecFromFileTime(*localFileTime);
    // The wall-clock reading, then the instant the zone gives it.
    tm fields{};
    // gmtime_r lays the local file time's seconds out as zone-free fields, and mktime then reads
    // those fields as local time.
    if (::gmtime_r(&local.tv_sec, &fields) == nullptr)
        return 0;
    fields.tm_isdst = -1;
    const tm asked = fields;
    // mktime can return -1 for a real instant one second before 1970, so only errno tells that
    // result from a failure.
    errno = 0;
    time_t utc = ::mktime(&fields);
    if (utc == static_cast<time_t>(-1) && errno != 0)
        return 0;
    // A reading that daylight saving skips comes back moved: take it as
    // standard time.
    if (fields.tm_hour != asked.tm_hour || fields.tm_min != asked.tm_min) {
        tm standard = asked;
        standard.tm_isdst = 0;
        utc = ::mktime(&standard);
    }
    // An instant before 1601 has no file time.
    if (static_cast<int64_t>(utc) + kSecondsFrom1601To1970 < 0)
        return 0;
    *fileTime = FileTimeFromTimespec({utc, local.tv_nsec});
    return 1;
}

} // namespace Qvt::Win32
