/*
 * Converts between UTC seconds and FAT's packed local date and time through the C library's
 * local-time functions, and reads the wall clock.
 */
#include "Platform/FileSystem/Fat/FatTime.h"

#include <time.h>

namespace Qvt::Fs::Fat {

SFatStamp FatStampFromTime(const STime& moment, bool roundUp)
{
    int64_t seconds = moment.seconds;
    // For example, 13.0 s becomes 14, 14.5 s becomes 16, and 14.0 s stays.
    if (roundUp && (seconds % 2 != 0 || moment.nanoseconds != 0)) {
        seconds += seconds % 2 != 0 ? 1 : 2;
    }
    time_t t = time_t(seconds);
    struct tm local {};
    // A failed conversion or a year before 1980 gives 1980-01-01 00:00.
    if (localtime_r(&t, &local) == nullptr || local.tm_year < 80) {
        return SFatStamp{uint16_t(1 << 5 | 1), 0, 0};
    }
    // Past 2107, every field is at its maximum: 2107-12-31 23:59:58, 199.
    if (local.tm_year > 207) {
        return SFatStamp{uint16_t(127 << 9 | 12 << 5 | 31), uint16_t(23 << 11 | 59 << 5 | 29), 199};
    }
    SFatStamp stamp;
    stamp.date = uint16_t((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    // For example, 37.25 s gives time field 18 and tenMs 100 + 25 = 125.
    stamp.time = uint16_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    stamp.tenMs = uint8_t((local.tm_sec % 2) * 100 + moment.nanoseconds / 10000000);
    return stamp;
}

STime TimeFromFatStamp(uint16_t date, uint16_t time, uint8_t tenMs)
{
    // A zero date gives a zero time.
    if (date == 0) {
        return STime{};
    }
    struct tm local {};
    local.tm_year = (date >> 9) + 80;
    local.tm_mon = ((date >> 5) & 0x0F) - 1;
    local.tm_mday = date & 0x1F;
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 0x3F;
    local.tm_sec = (time & 0x1F) * 2;
    // The local fields as if UTC, less the zone's offset at that moment
    // (looked up twice, for a moment next to a change of offset); mktime
    // would read the zone's file again on every call.
    const time_t asUtc = timegm(&local);
    if (asUtc == time_t(-1)) {
        return STime{};
    }
    struct tm probe {};
    time_t t = asUtc;
    for (int i = 0; i < 2; ++i) {
        if (localtime_r(&t, &probe) == nullptr) {
            return STime{};
        }
        // The first pass uses the offset at asUtc, the second the offset at the corrected moment.
        t = asUtc - probe.tm_gmtoff;
    }
    // An out-of-range tenMs value is ignored.
    if (tenMs > 199) {
        tenMs = 0;
    }
    return STime{int64_t(t) + tenMs / 100, uint32_t(tenMs % 100) * 10000000u};
}

STime CurrentTime()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return STime{int64_t(now.tv_sec), uint32_t(now.tv_nsec)};
}

} // namespace Qvt::Fs::Fat
