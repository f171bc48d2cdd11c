/*
 * Converts between CD sector addresses and minute:second:frame triples, choosing by range which
 * offset applies: the first-track offset for ordinary addresses, or the lead-in offset that places
 * negative addresses in minutes 90 and up.
 */
#include "Shared/Image/CdAddress.h"

namespace Qvt {

void LbaToMsf(int32_t lba, uint8_t* minute, uint8_t* second, uint8_t* frame)
{
    int32_t offset;
    // For example, LBA 0 gives v = 150, which is 00:02:00. LBA -150 still takes this branch and
    // gives 00:00:00. LBA -45150 takes the lead-in offset 450150, so v = 405000, which is
    // 90:00:00.
    if (lba >= -kCdLbaOffset && lba <= kCdLastLba) {
        offset = kCdLbaOffset;
    } else if (lba >= kCdFirstLeadInLba && lba < -kCdLbaOffset) {
        offset = kCdLeadInOffset;
    } else {
        *minute = *second = *frame = 0;
        return;
    }
    const int32_t v = lba + offset; // 0 .. 449999
    *minute = static_cast<uint8_t>(v / kCdFramesPerMinute);
    *second = static_cast<uint8_t>(v % kCdFramesPerMinute / kCdFramesPerSecond);
    *frame = static_cast<uint8_t>(v % kCdFramesPerSecond);
}

int32_t MsfToLba(uint8_t minute, uint8_t second, uint8_t frame, bool highMinutesArePositive)
{
    const int32_t v = minute * kCdFramesPerMinute + second * kCdFramesPerSecond + frame;
    if (minute < 90 || highMinutesArePositive)
        return v - kCdLbaOffset;
    return v - kCdLeadInOffset;
}

} // namespace Qvt
