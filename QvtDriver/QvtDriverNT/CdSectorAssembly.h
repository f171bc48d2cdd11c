// One answer of READ CD for one sector: the parts the request asks for, in
// order, taken from the parts the image stores for the sector and
// synthesized where the image lacks them (sync, header, sub-header, EDC and
// parity; zero bytes for missing data). No allocation: the caller gives the
// work sector and the output.
#pragma once

#include <cstdint>

#include "QvtDriver/QvtDriverNT/CdSectorLayout.h"

namespace Qvt {

// A track's sectors as its image stores them.
struct SCdStoredFormat {
    ECdSectorType type; // 1 to 5
    CCdLayout layout;   // the parts each stored sector holds, back to back
};

// Writes the parts of `requested` for the sector of `lba` to `out` and
// returns their byte count (requested.ByteCount()). `stored` holds the
// sector's stored parts. When the answer needs an EDC or parity that the
// image lacks, the whole raw sector is built first, in `work` (2352 bytes)
// unless the answer is that whole sector.
uint32_t AssembleCdSector(const SCdStoredFormat& format, const uint8_t* stored, uint32_t lba,
                          const CCdLayout& requested, uint8_t* work, uint8_t* out);

} // namespace Qvt
