// Dates as an ISO 9660 image carries them: the local time of a moment and its
// offset from UTC in 15-minute units. Directory records hold the 7-byte form;
// volume descriptors print the same fields as digits.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace Qvt {

// Breaks a moment (seconds since 1970-01-01 UTC) into local time; false when
// it cannot. The real one is localtime_r; tests give their own zone.
using IsoLocalTimeFunction = std::function<bool(int64_t time, std::tm& local)>;

struct IsoLocalDate {
    int year;    // 1900 to 2155
    int month;   // 1 to 12
    int day;     // 1 to 31
    int hour;
    int minute;
    int second;
    int8_t offset; // local minus UTC, in 15-minute units
};

// The local date of `time`. A moment whose local year falls outside 1900 to
// 2155, or that the zone cannot convert, becomes the nearer end of that range
// (1900-01-01 00:00:00 or 2155-12-31 23:59:59) with offset 0.
IsoLocalDate IsoLocalDateOf(int64_t time, const IsoLocalTimeFunction& localTime);

// The offset of a local time from UTC as the image stores it: the difference
// in minutes divided by 15, truncated towards zero. Days differ by the days of
// the year, or by one when the years differ.
int8_t IsoUtcOffset(const std::tm& local, const std::tm& utc);

// The 7-byte recording date: years since 1900, month, day, hour, minute,
// second, offset.
void IsoDate(const IsoLocalDate& date, uint8_t (&out)[7]);

// The UTC fields of a moment (exact for every 64-bit time, no zone involved).
std::tm IsoUtcTime(int64_t time);

} // namespace Qvt
