// The Win32 clocks: the tick count (milliseconds since the machine started,
// cut to 32 bits so that it wraps about every 49.7 days as the platform's
// does; time spent suspended counts, as it does there), the local time of
// day, and the OLE date that stores a time as days since 30 December 1899.
#pragma once

#include "Platform/Win32/Win32Types.h"

namespace Qvt::Win32 {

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

// Test seam: from now on GetTickCount answers `first`, then advances `step`
// milliseconds at each reading (step 0 keeps it fixed), wrapping at 32 bits.
// Tests use Qvt::test::ScopedTickCount (TestSupport/TickCount.h).
void SetTickCountForTest(DWORD first, DWORD step);
// Back to the machine's clock.
void ResetTickCountForTest();

} // namespace Qvt::Win32
