// The synthesized parts of a raw 2352-byte CD data sector: the sync pattern,
// the header with the sector's address, the mode-2 sub-header, the EDC (a
// CRC-32 over the sector) and the P and Q parity of the Reed-Solomon product
// code over GF(2^8). Plain functions over caller buffers: no allocation, all
// tables built by the compiler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QvtDriver/QvtDriverNT/CdSectorLayout.h"

namespace Qvt {

inline constexpr uint8_t kCdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Two decimal digits for values below 100; larger values keep their low
// byte unchanged.
constexpr uint8_t CdBcd(uint32_t value)
{
    return value < 100 ? static_cast<uint8_t>((value / 10) << 4 | value % 10) : static_cast<uint8_t>(value);
}

// Minute, second and frame of `frames` counted from 00:00:00, each in BCD.
void WriteCdMsfBcd(uint8_t* msf, uint64_t frames);

// The 4-byte header: M, S, F of LBA + 150 in BCD, then the mode byte.
void WriteCdHeader(uint8_t* header, uint32_t lba, uint8_t mode);

// The 8-byte sub-header that stands in for a stored one: zero, except the
// submode bytes (2 and 6), which mark form 2 unless the type is form 1.
void WriteCdSubHeader(uint8_t* subHeader, ECdSectorType type);

// The EDC: CRC-32 with the polynomial x^32 + x^31 + x^16 + x^15 + x^4 + x^3
// + x + 1, least significant bit first, initial value 0 and no final
// inversion. `edc` carries the state of a run split over several calls.
uint32_t CdEdc(const void* data, size_t size, uint32_t edc = 0);

// P parity of bytes 12-2075 into 2076-2247, then Q parity of bytes 12-2247
// into 2248-2351. A form 1 sector's parity counts its header as zero bytes
// (`zeroHeader`), so that it does not depend on the sector's address.
void WriteCdEcc(uint8_t* sector, bool zeroHeader);

// What BuildCdRawSector makes of a sector.
enum ECdRawBuild : uint8_t {
    eCdRaw_Mode0 = 0,         // sync, header with mode 0, all else zero
    eCdRaw_Mode1 = 1,         // header, EDC, zero bytes, P and Q
    eCdRaw_Mode2Formless = 2, // header only
    eCdRaw_Mode2Form1 = 3,    // EDC, P and Q over a zero header, then the header
    eCdRaw_Mode2Form2 = 4,    // header, EDC over sub-header and data
};

// The build for a sector type (2 to 5: its code − 1).
constexpr ECdRawBuild CdRawBuildFor(ECdSectorType type) { return static_cast<ECdRawBuild>(type - 1); }

// Completes the 2352-byte `sector` of `lba` around the sub-header and user
// data already in place: sync, header, EDC, zero bytes and parity as the
// build needs them.
void BuildCdRawSector(uint8_t* sector, uint32_t lba, ECdRawBuild build);

} // namespace Qvt
