// CD sector addresses: a logical block address (LBA) or minute, second and
// frame (MSF), at 75 frames a second with the two-second (150-frame) offset
// of the first track. The negative addresses of the lead-in area, down to
// -45150, wrap into the minutes 90 to 99.
#pragma once

#include <cstdint>

namespace Qvt {

constexpr int32_t kCdFramesPerSecond = 75;
constexpr int32_t kCdFramesPerMinute = 60 * kCdFramesPerSecond;
constexpr int32_t kCdLbaOffset = 2 * kCdFramesPerSecond;        // LBA 0 is 00:02:00
constexpr int32_t kCdLastLba = 404999;                           // 90:01:74
constexpr int32_t kCdFirstLeadInLba = -45150;                    // 90:00:00
constexpr int32_t kCdLeadInOffset = 100 * kCdFramesPerMinute + kCdLbaOffset;

// An address outside -45150..404999 gives 00:00:00.
void LbaToMsf(int32_t lba, uint8_t* minute, uint8_t* second, uint8_t* frame);

// Minutes from 90 on are lead-in addresses (negative LBAs) unless
// `highMinutesArePositive` is set, which reads them as the addresses from
// 404850 on of a long disc.
int32_t MsfToLba(uint8_t minute, uint8_t second, uint8_t frame, bool highMinutesArePositive);

} // namespace Qvt
