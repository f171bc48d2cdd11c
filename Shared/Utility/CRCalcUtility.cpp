#include "Shared/Utility/CRCalcUtility.h"

#include <array>

#include "Shared/Common/QvtAssert.h"

namespace Qvt {
namespace {

constexpr std::array<uint32_t, 256> MakeTable32()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable32();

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

} // namespace

void CCRC32::Update(const void* pData, size_t dwDataSize)
{
    QVT_ASSERT(dwDataSize);
    QVT_ASSERT(pData);
    const auto* p = static_cast<const uint8_t*>(pData);
    uint32_t state = mState;
    for (size_t i = 0; i < dwDataSize; ++i)
        state = kTable[(state ^ p[i]) & 0xFF] ^ (state >> 8);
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
