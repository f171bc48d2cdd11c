// The file-time conversions that stamp a file's last-write time into a DOS
// date-time as archives store it: a file time (UTC) to the local file time of
// the zone in TZ, and a local file time to the DOS date and time words.
#pragma once

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// The local file time of a UTC file time: the zone's offset in force at that
// instant (daylight saving included) added. FALSE with
// ERROR_INVALID_PARAMETER for a time the C library cannot convert or whose
// local reading has no file time; *localFileTime untouched.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);

// The DOS date-time of a file time, read as it stands (no zone applied): the
// date's bits 9-15 the year from 1980, 5-8 the month, 0-4 the day; the time's
// bits 11-15 the hour, 5-10 the minute, 0-4 the seconds halved (an odd second
// rounds down). FALSE with ERROR_INVALID_PARAMETER for a time before
// 1980-01-01 or after 2107-12-31 23:59:59, the words untouched.
BOOL FileTimeToDosDateTime(const FILETIME* fileTime, WORD* fatDate, WORD* fatTime);

} // namespace Qvt::Win32
