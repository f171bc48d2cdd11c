// A checker for raw CD sectors and Q sub-channel records, written from the
// CD-ROM standard's definitions and sharing nothing with the encoder: the
// EDC as a bit-serial polynomial remainder, P and Q as syndromes of the
// product code computed with log and antilog tables over GF(2^8), and the
// addresses decoded from BCD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cdcheck {

// The EDC register after shifting in `size` bytes, least significant bit
// first, starting from 0; 0 over data followed by its EDC (little-endian).
uint32_t EdcRemainder(const uint8_t* data, size_t size);

// All syndromes of the P (or Q) code of the sector are 0, in both byte
// planes. A form 1 sector's header is counted as zero bytes.
bool PSyndromesZero(const uint8_t* sector, bool zeroHeader);
bool QSyndromesZero(const uint8_t* sector, bool zeroHeader);

// Checks a raw 2352-byte sector of `lba` and `type` (1 CD-DA, 2 Mode 1, 3
// Mode 2 formless, 4 form 1, 5 form 2). Empty when it is sound, else what
// is wrong.
std::string CheckSector(const uint8_t* sector, uint32_t lba, int type);

// A decoded Q channel in position mode.
struct QPosition {
    int controlAdr;
    int track;
    int index;
    uint32_t relative; // frames
    uint32_t absolute; // frames, from 00:00:00
    bool crcOk;
    bool bcdOk;
};
QPosition DecodeQ(const uint8_t* q);

// The CRC-16 of the Q channel, bit by bit: polynomial x^16 + x^12 + x^5 +
// 1, most significant bit first, initial value 0, result inverted.
uint16_t QCrc(const uint8_t* data, size_t size);

} // namespace cdcheck
