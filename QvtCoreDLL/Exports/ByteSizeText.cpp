#include "QvtCoreDLL/Exports/ByteSizeText.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstring>

#include "Base/QvtAssert.h"

namespace Qvt {
namespace {

// The first rule whose bound the count passes decides. The bias rounds the
// count to the unit's last shown digit before printf-style rounding does the
// rest; both roundings are part of the text users know.
struct SByteSizeRule {
    uint64_t bound;   // the count must be above it (at least it, where inclusive)
    bool inclusive;
    uint64_t bias;
    uint32_t shift;   // the unit: 2^shift bytes
    int precision;    // digits after the point
    const char* unit;
};

constexpr SByteSizeRule kRules[] = {
    {0x1900000000, false, 0x20000000, 30, 0, " GB"}, // above 100 GiB
    {0x280000000, false, 0x3200000, 30, 1, " GB"},   // above 10 GiB
    {0x40000000, false, 0x500000, 30, 2, " GB"},     // above 1 GiB
    {0x6400000, false, 0x80000, 20, 0, " MB"},       // above 100 MiB
    {0xA00000, false, 0xC800, 20, 1, " MB"},         // above 10 MiB
    {0x100000, true, 0x1400, 20, 2, " MB"},          // from 1 MiB
    {0, true, 512, 10, 0, " KB"},
};

const SByteSizeRule& RuleFor(uint64_t byteCount)
{
    for (const SByteSizeRule& rule : kRules) {
        if (byteCount > rule.bound || (rule.inclusive && byteCount == rule.bound))
            return rule;
    }
    return kRules[std::size(kRules) - 1];
}

} // namespace

void FormatByteSize(uint64_t byteCount, char* buffer, uint32_t bufferSize)
{
    QVT_ASSERT(buffer != nullptr || bufferSize == 0);
    const SByteSizeRule& rule = RuleFor(byteCount);
    // Summed without wrapping, so the largest counts do not come out as
    // "0 GB"; the value is kept in single precision as the text always was.
    const unsigned __int128 sum = static_cast<unsigned __int128>(byteCount) + rule.bias;
    const float value = static_cast<float>(sum) / static_cast<float>(uint64_t{1} << rule.shift);

    // The longest text, 2^34 GB, is 14 bytes: to_chars never runs short.
    char text[32];
    char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, rule.precision).ptr;
    const size_t unitLength = std::strlen(rule.unit);
    std::memcpy(end, rule.unit, unitLength);
    end += unitLength;

    if (bufferSize == 0)
        return;
    const size_t kept = std::min<size_t>(static_cast<size_t>(end - text), bufferSize - 1);
    std::memcpy(buffer, text, kept);
    buffer[kept] = '\0';
}

} // namespace Qvt
