// The sub-channel of a CD sector: 96 bytes that carry the eight channels P
// to W. Images keep it either raw (byte 8j + k holds bit 7 - k of byte j of
// every channel, P in bit 7) or packed (12 bytes per channel, P first); READ
// CD returns it raw. Where an image has none, a packed record is made: the
// P flag around track starts, the Q channel with the sector's position and
// nothing in R to W.
#pragma once

#include <cstdint>

namespace Qvt {

inline constexpr uint32_t kCdChannelBytes = 12;

// The 12 bytes of a Q channel in position mode: control/ADR 0x41, the track
// number in BCD, index 1, the address relative to the track's start, a zero
// byte, the absolute address (LBA + 150), each M, S, F in BCD, then the
// CRC-16 of those 10 bytes, high byte first.
void WriteCdQPosition(uint8_t* q, uint8_t trackNumber, uint32_t trackStart, uint32_t lba);

// A whole packed record: P all ones when `pFlag`, else zero; Q as above; R
// to W zero.
void WriteCdPackedSubchannel(uint8_t* packed, bool pFlag, uint8_t trackNumber, uint32_t trackStart, uint32_t lba);

// Packed (96 bytes) to raw P-W (96 bytes).
void InterleaveCdSubchannel(const uint8_t* packed, uint8_t* raw);

} // namespace Qvt
