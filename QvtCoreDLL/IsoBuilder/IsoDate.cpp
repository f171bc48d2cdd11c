/*
 * Turns moments into the local dates an ISO 9660 image records. IsoLocalDateOf asks the given
 * local-time function for the local fields and clamps anything outside 1900 to 2155 to an end of
 * that range. It takes the offset from IsoUtcOffset, measured against IsoUtcTime's zone-free
 * breakdown of the same moment. IsoDate then packs the result into the seven recording bytes.
 */
#include "QvtCoreDLL/IsoBuilder/IsoDate.h"

namespace Qvt {
namespace {

constexpr int kFirstYear = 1900;
constexpr int kLastYear = 1900 + 255;
// 1900-01-01 and 2156-01-01 00:00:00 UTC. A zone is never a day or more away
// from UTC, so a moment a day beyond either is outside the range anywhere.
constexpr int64_t kRangeStart = -2208988800;
constexpr int64_t kRangeEnd = 5869584000;
constexpr int64_t kDay = 86400;

// Division rounding towards negative infinity, so a moment before 1970 lands on the day before:
// time -1 gives day -1, and secondsOfDay then comes out 86399, that is 23:59:59.
int64_t FloorDiv(int64_t a, int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool IsLeap(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

IsoLocalDate Clamped(bool late)
{
    if (late)
        return {kLastYear, 12, 31, 23, 59, 59, 0};
    return {kFirstYear, 1, 1, 0, 0, 0, 0};
}

} // namespace

std::tm IsoUtcTime(int64_t time)
{
    // Civil date from a day count (proleptic Gregorian, eras of 400 years).
    const int64_t days = FloorDiv(time, 86400);
    const int64_t secondsOfDay = time - days * 86400;
    const int64_t z = days + 719468;
    // An era is 146097 days, the length of 400 Gregorian years; the day count is shifted so that
    // years start in March and the leap day falls at the end of a year.
    const int64_t era = FloorDiv(z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2);

    static constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    std::tm utc{};
    utc.tm_year = static_cast<int>(year - 1900);
    utc.tm_mon = static_cast<int>(month - 1);
    utc.tm_mday = static_cast<int>(day);
    utc.tm_hour = static_cast<int>(secondsOfDay / 3600);
    utc.tm_min = static_cast<int>(secondsOfDay / 60 % 60);
    utc.tm_sec = static_cast<int>(secondsOfDay % 60);
    // Day of year counted from January 1; after February a leap year adds one, so the first of
    // March gives 59 + 1 - 1 + 1 = 60 there and 59 otherwise.
    utc.tm_yday = kDaysBeforeMonth[month - 1] + static_cast<int>(day) - 1 + (month > 2 && IsLeap(year));
    return utc;
}

int8_t IsoUtcOffset(const std::tm& local, const std::tm& utc)
{
    int dayDifference = local.tm_yday - utc.tm_yday;
    // Across a year boundary the tm_yday difference means nothing, so one day either way is taken
    // instead: local 00:30 on a year's first day against UTC 23:00 the day before gives 1, then
    // (24 + 0 - 23) * 60 + 30 = 90 minutes, offset 6.
    if (local.tm_year > utc.tm_year)
        dayDifference = 1;
    else if (local.tm_year < utc.tm_year)
        dayDifference = -1;
    const int minutes =
        (dayDifference * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min;
    return static_cast<int8_t>(minutes / 15);
}

IsoLocalDate IsoLocalDateOf(int64_t time, const IsoLocalTimeFunction& localTime)
{
    if (time < kRangeStart - kDay)
        return Clamped(false);
    if (time > kRangeEnd + kDay)
        return Clamped(true);
    std::tm local{};
    // When the zone cannot convert, the end is chosen by which range bound the moment lies nearer
    // to.
    if (!localTime(time, local))
        return Clamped(time - kRangeStart > kRangeEnd - time);
    if (local.tm_year < kFirstYear - 1900)
        return Clamped(false);
    if (local.tm_year > kLastYear - 1900)
        return Clamped(true);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            IsoUtcOffset(local, IsoUtcTime(time))};
}

void IsoDate(const IsoLocalDate& date, uint8_t (&out)[7])
{
    out[0] = static_cast<uint8_t>(date.year - 1900);
    out[1] = static_cast<uint8_t>(date.month);
    out[2] = static_cast<uint8_t>(date.day);
    out[3] = static_cast<uint8_t>(date.hour);
    out[4] = static_cast<uint8_t>(date.minute);
    out[5] = static_cast<uint8_t>(date.second);
    out[6] = static_cast<uint8_t>(date.offset);
}

} // namespace Qvt
