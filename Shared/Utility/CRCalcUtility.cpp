#include "Shared/Utility/CRCalcUtility.h"

#include <array>

#include "Shared/Common/QvtAssert.h"

namespace Qvt {
namespace {

constexpr std::array<uint32_t, 256> MakeTable()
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

constexpr std::array<uint32_t, 256> kTable = MakeTable();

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

} // namespace Qvt
