// FAT's times: local time as a date and a time in 2-second steps, with a
// creation time that also counts 10-millisecond units. The file-system view
// speaks UTC seconds; the conversion happens here, in the process's zone.
#pragma once

#include <cstdint>

#include "Platform/FileSystem/FileSystem.h"

namespace Qvt::Fs::Fat {

struct SFatStamp {
    uint16_t date = 0;
    uint16_t time = 0;
    uint8_t tenMs = 0; // 0 .. 199: the creation time's finer part
};

// `moment` in local time, clamped to 1980-01-01 .. 2107-12-31. The time of
// a last write is rounded up to the next 2-second step, as the platform's
// driver stored it; the creation time keeps its 10-millisecond units.
SFatStamp FatStampFromTime(const STime& moment, bool roundUp);
STime TimeFromFatStamp(uint16_t date, uint16_t time, uint8_t tenMs = 0);
STime CurrentTime();

} // namespace Qvt::Fs::Fat
