// The stored form of the driver's "Configuration" and "ImageInfo" registry
// values: a record of 32-bit little-endian words
//
//   offset 0   chain seed
//   offset 4   n, the payload's length
//   offset 8   CRC-32 of the whole record with words 0 and 2 zero
//   offset 12  the payload, then zero bytes up to a multiple of 4
//
// scrambled by chaining: the stored word 0 is the seed and every stored word
// after it is its plain word XOR the stored word before it. The seed comes
// from the tick count, so two saves of one payload normally differ in every
// word; the reader needs only the record.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"

namespace Qvt {

inline constexpr uint32_t kBlobHeaderSize = 12;

// The record's size for a payload of `length` bytes: 12 + length rounded up
// to a multiple of 4, in 64 bits.
constexpr uint64_t ScrambledBlobSize(uint64_t length)
{
    return (kBlobHeaderSize + length + 3) & ~uint64_t{3};
}

// Writes the record of `length` bytes at `data` into `record` (whose size
// then is at least `total`). -99998 without memory.
CErrorState SaveScrambledBlob(const void* data, uint32_t length, CArray<uint8_t, 1>& record, uint32_t& total);

// Reads the payload of the `total` bytes at `record` into `payload` (whose
// size then is at least `length`). Any record whose size, length word or CRC
// does not match answers -99979 without reading outside it; -99998 without
// memory.
CErrorState LoadScrambledBlob(const void* record, uint32_t total, CArray<uint8_t, 1>& payload, uint32_t& length);

} // namespace Qvt
