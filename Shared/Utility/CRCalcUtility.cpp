#include "Shared/Utility/CRCalcUtility.h"

#include <array>
#include <bit>
#include <cstring>

#include "Base/QvtAssert.h"

namespace Qvt {
namespace {

// kTables[0] is the byte-at-a-time table; kTables[k][n] is the CRC change
// of byte n followed by k zero bytes, so that sixteen bytes can be looked up
// at once, each in its own table, and the results XORed (slicing by
// sixteen). Only the first eight lookups wait for the running state.
using Table32 = std::array<uint32_t, 256>;

constexpr std::array<Table32, 16> MakeTables32()
{
    std::array<Table32, 16> tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (size_t k = 1; k < tables.size(); ++k) {
        for (uint32_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
    }
    return tables;
}

constexpr std::array<Table32, 16> kTables = MakeTables32();

// Not reflected: byte n's row is n shifted into the top of the register and
// run through eight steps.
constexpr std::array<uint16_t, 256> MakeTable16()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n << 8;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000) ? (c << 1) ^ 0x1021u : c << 1;
        table[n] = static_cast<uint16_t>(c);
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable16 = MakeTable16();

// The CRC change of the eight bytes of `word` (first byte lowest) followed
// by kLast - 7 zero bytes.
template <size_t kLast>
inline uint32_t Slice8(uint64_t word)
{
    return kTables[kLast][word & 0xFF] ^ kTables[kLast - 1][(word >> 8) & 0xFF] ^
           kTables[kLast - 2][(word >> 16) & 0xFF] ^ kTables[kLast - 3][(word >> 24) & 0xFF] ^
           kTables[kLast - 4][(word >> 32) & 0xFF] ^ kTables[kLast - 5][(word >> 40) & 0xFF] ^
           kTables[kLast - 6][(word >> 48) & 0xFF] ^ kTables[kLast - 7][word >> 56];
}

} // namespace

void CCRC32::Update(const void* pData, size_t dwDataSize)
{
    QVT_ASSERT(dwDataSize);
    QVT_ASSERT(pData);
    const auto* p = static_cast<const uint8_t*>(pData);
    uint32_t state = mState;
    for (; dwDataSize >= 16; dwDataSize -= 16, p += 16) {
        // The next sixteen bytes as two little-endian words, the first byte
        // lowest, with the state over the first four.
        uint64_t words[2];
        std::memcpy(words, p, sizeof words);
        if constexpr (std::endian::native == std::endian::big) {
            words[0] = __builtin_bswap64(words[0]);
            words[1] = __builtin_bswap64(words[1]);
        }
        const uint64_t first = words[0] ^ state;
        const uint64_t second = words[1];
        state = Slice8<15>(first) ^ Slice8<7>(second);
    }
    for (; dwDataSize != 0; --dwDataSize, ++p)
        state = kTables[0][(state ^ *p) & 0xFF] ^ (state >> 8);
    mState = state;
}

uint32_t CalcCRC32(const void* pData, size_t dwDataSize)
{
    CCRC32 crc;
    crc.Update(pData, dwDataSize);
    return crc.Value();
}

void CCRC16::Update(const void* data, size_t size)
{
    QVT_ASSERT(size == 0 || data);
    const auto* p = static_cast<const uint8_t*>(data);
    uint16_t state = mState;
    for (size_t i = 0; i < size; ++i)
        state = static_cast<uint16_t>(kTable16[(state >> 8) ^ p[i]] ^ (state << 8));
    mState = state;
}

uint16_t CalcCRC16(const void* data, size_t size)
{
    CCRC16 crc;
    crc.Update(data, size);
    return crc.Value();
}

} // namespace Qvt
