/*
 * Converts file times for DOS stamps. FileTimeToLocalFileTime shifts a UTC time by the TZ zone's
 * offset from localtime_r, and FileTimeToDosDateTime packs gmtime_r's fields into two words; bad
 * input gives ERROR_INVALID_PARAMETER with outputs unwritten.
 */
#include "Platform/Win32/FileTimeApi.h"

#include <ctime>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/Win32Time.h"

namespace Qvt::Win32 {

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime)
{
    if (fileTime == nullptr || localFileTime == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    const timespec utc = TimespecFromFileTime(*fileTime);
    tm local{};
    ::tzset(); // the zone TZ names now
    if (::localtime_r(&utc.tv_sec, &local) == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    // tm_gmtoff includes daylight saving; at UTC+8 it is 28800, so 00:00 UTC becomes 08:00,
    // nanoseconds kept.
    const timespec shifted{utc.tv_sec + local.tm_gmtoff, utc.tv_nsec};
    // Times before 1601 have no file time.
    if (shifted.tv_sec < -11644473600)
        return FailWith(ERROR_INVALID_PARAMETER);
    *localFileTime = FileTimeFromTimespec(shifted);
    return TRUE;
}

BOOL FileTimeToDosDateTime(const FILETIME* fileTime, WORD* fatDate, WORD* fatTime)
{
    if (fileTime == nullptr || fatDate == nullptr || fatTime == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    const timespec time = TimespecFromFileTime(*fileTime);
    tm fields{};
    if (::gmtime_r(&time.tv_sec, &fields) == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    const int year = fields.tm_year + 1900;
    // The year has seven bits, 0 to 127 from 1980; 2024 is stored as 44.
    if (year < 1980 || year > 2107)
        return FailWith(ERROR_INVALID_PARAMETER);
    *fatDate = static_cast<WORD>(((year - 1980) << 9) | ((fields.tm_mon + 1) << 5) | fields.tm_mday);
    *fatTime = static_cast<WORD>((fields.tm_hour << 11) | (fields.tm_min << 5) | (fields.tm_sec / 2));
    return TRUE;
}

} // namespace Qvt::Win32
