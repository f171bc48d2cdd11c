// The Win32 clocks: the tick count (milliseconds since the machine started,
// cut to 32 bits so that it wraps about every 49.7 days as the platform's
// does; time spent suspended counts, as it does there), the local time of
// day, the OLE date that stores a time as days since 30 December 1899, and
// the file times (100-nanosecond intervals since 1 January 1601) that DOS
// date-times and local times become.
#pragma once

#include <time.h>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// Platform/Posix/TickCount.h's count, with its test clock.
DWORD GetTickCount();

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth; // 1 to 12
    WORD wDayOfWeek; // 0 Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// The local time now, in the machine's time zone.
void GetLocalTime(SYSTEMTIME* time);

// The OLE date of `time`: whole days since 30 December 1899 plus the time
// of day as a fraction; milliseconds are ignored, as the platform's call
// ignores them. FALSE for a field out of range or a year before 100 or
// after 9999, *date untouched.
BOOL SystemTimeToVariantTime(const SYSTEMTIME* time, double* date);

// A file time as the POSIX time of the same instant, and back, to the
// 100 ns (finer nanoseconds are dropped); a time before 1601 has no file
// time.
timespec TimespecFromFileTime(const FILETIME& time);
FILETIME FileTimeFromTimespec(const timespec& time);

// The file time of a DOS date-time: the date's bits 9-15 the year from
// 1980, 5-8 the month, 0-4 the day; the time's bits 11-15 the hour, 5-10 the
// minute, 0-4 the seconds halved. FALSE for a field out of range or a day
// its month does not have, *fileTime untouched. The result is in the same
// zone as the input (DOS date-times are local time).
BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, FILETIME* fileTime);

// A local file time (the zone of TZ) as UTC, under the rules in force at that
// time, daylight saving included, so that a stored local date keeps its
// wall-clock reading whenever it is converted. A local time that a change
// to daylight saving skips is taken as the zone's standard time. FALSE when
// the time lies outside what the C library converts.
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime);

} // namespace Qvt::Win32
