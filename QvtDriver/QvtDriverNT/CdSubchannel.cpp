#include "QvtDriver/QvtDriverNT/CdSubchannel.h"

#include <array>
#include <cstring>

#include "QvtDriver/QvtDriverNT/CdRawSector.h"
#include "Shared/Image/CdAddress.h"
#include "Shared/Utility/CRCalcUtility.h"

namespace Qvt {
namespace {

constexpr uint8_t kQControlAdr = 0x41; // data track, position mode
constexpr uint8_t kQIndex = 1;

// Byte k of entry b (least significant byte first) is bit 7 - k of b, so
// that one shift puts a channel's eight bits into its bit of eight raw bytes.
constexpr std::array<uint64_t, 256> MakeSpreadTable()
{
    std::array<uint64_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t k = 0; k < 8; ++k)
            table[b] |= uint64_t{(b >> (7 - k)) & 1} << (8 * k);
    return table;
}

constexpr std::array<uint64_t, 256> kSpread = MakeSpreadTable();

} // namespace

void WriteCdQPosition(uint8_t* q, uint8_t trackNumber, uint32_t trackStart, uint32_t lba)
{
    q[0] = kQControlAdr;
    q[1] = CdBcd(trackNumber);
    q[2] = kQIndex;
    WriteCdMsfBcd(q + 3, lba - trackStart);
    q[6] = 0;
    WriteCdMsfBcd(q + 7, uint64_t{lba} + kCdLbaOffset);
    const uint16_t crc = CalcCRC16(q, 10);
    q[10] = static_cast<uint8_t>(crc >> 8);
    q[11] = static_cast<uint8_t>(crc);
}

void WriteCdPackedSubchannel(uint8_t* packed, bool pFlag, uint8_t trackNumber, uint32_t trackStart, uint32_t lba)
{
    std::memset(packed, pFlag ? 0xFF : 0x00, kCdChannelBytes);
    WriteCdQPosition(packed + kCdChannelBytes, trackNumber, trackStart, lba);
    std::memset(packed + 2 * kCdChannelBytes, 0, 6 * kCdChannelBytes);
}

void InterleaveCdSubchannel(const uint8_t* packed, uint8_t* raw)
{
    for (uint32_t j = 0; j < kCdChannelBytes; ++j) {
        uint64_t bits = 0;
        for (uint32_t channel = 0; channel < 8; ++channel)
            bits |= kSpread[packed[channel * kCdChannelBytes + j]] << (7 - channel);
        for (uint32_t k = 0; k < 8; ++k)
            raw[8 * j + k] = static_cast<uint8_t>(bits >> (8 * k));
    }
}

} // namespace Qvt
