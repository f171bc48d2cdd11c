#include "QvtCoreDLL/IsoBuilder/IsoJoliet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <span>

#include "Base/QvtAssert.h"
#include "Platform/Text/Cp936.h"

namespace Qvt {
namespace {

constexpr char16_t kNoCharacter = u'?';

// The one UTF-16 unit of a short UTF-8 text that holds exactly one BMP
// character; kNoCharacter otherwise.
char16_t SingleUnit(std::string_view utf8)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(utf8[i]); };
    if (utf8.size() == 1 && byte(0) < 0x80)
        return byte(0);
    if (utf8.size() == 2 && (byte(0) & 0xE0) == 0xC0)
        return static_cast<char16_t>((byte(0) & 0x1F) << 6 | (byte(1) & 0x3F));
    if (utf8.size() == 3 && (byte(0) & 0xF0) == 0xE0)
        return static_cast<char16_t>((byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F));
    return kNoCharacter;
}

// What the code page makes of every byte and every lead/next-byte pair, read
// once from the text stand-in's strict converter.
class PairUnitTable {
public:
    static const PairUnitTable& Instance()
    {
        static const PairUnitTable table;
        return table;
    }

    // The unit of a byte that is not a lead byte.
    char16_t Single(uint8_t b) const { return mSingle[b]; }
    // The unit of a lead byte and the byte after it.
    char16_t Pair(uint8_t lead, uint8_t next) const { return mPair[(lead - 0x81) * 256 + next]; }

private:
    PairUnitTable()
    {
        for (unsigned b = 0; b < 256; ++b)
            mSingle[b] = IsIsoLeadByte(static_cast<uint8_t>(b)) ? kNoCharacter : Decode({static_cast<char>(b)});
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            for (unsigned next = 0; next < 256; ++next)
                mPair[(lead - 0x81) * 256 + next] = Decode({static_cast<char>(lead), static_cast<char>(next)});
        }
    }

    static char16_t Decode(std::initializer_list<char> bytes)
    {
        const std::string_view text(bytes.begin(), bytes.size());
        char utf8[8];
        size_t length = 0;
        if (Text::Utf8FromCp936(text, std::span<char>(utf8), length).IsError())
            return kNoCharacter;
        return SingleUnit({utf8, length});
    }

    std::array<char16_t, 256> mSingle;
    std::array<char16_t, 126 * 256> mPair;
};

// Decodes one character at `position`; returns its unit and advances.
char16_t NextCharacter(std::string_view bytes, size_t& position)
{
    const PairUnitTable& table = PairUnitTable::Instance();
    const uint8_t b = static_cast<uint8_t>(bytes[position]);
    if (!IsIsoLeadByte(b)) {
        ++position;
        return table.Single(b);
    }
    if (position + 1 < bytes.size()) {
        // No pair decodes to "?" itself: it is the table's answer for none.
        const char16_t unit = table.Pair(b, static_cast<uint8_t>(bytes[position + 1]));
        if (unit != kNoCharacter) {
            position += 2;
            return unit;
        }
    }
    ++position; // a lead byte that forms nothing; the next byte starts afresh
    return kNoCharacter;
}

// The next unit of a Joliet identifier: the character, with ";" (which a
// Joliet name may not hold) as "_".
char16_t NextIdentifierUnit(std::string_view name, size_t& position)
{
    const char16_t unit = NextCharacter(name, position);
    return unit == u';' ? u'_' : unit;
}

void PutUnit(uint8_t* out, char16_t unit)
{
    out[0] = static_cast<uint8_t>(unit >> 8);
    out[1] = static_cast<uint8_t>(unit);
}

} // namespace

size_t IsoJolietIdentifier(std::string_view name, uint8_t (&out)[2 * kIsoJolietNameMax])
{
    size_t units = 0;
    for (size_t position = 0; position < name.size() && units < kIsoJolietNameMax; ++units)
        PutUnit(out + 2 * units, NextIdentifierUnit(name, position));
    return 2 * units;
}

size_t IsoJolietNameBytes(std::string_view name)
{
    uint8_t identifier[2 * kIsoJolietNameMax];
    return IsoJolietIdentifier(name, identifier);
}

int IsoJolietCompareNames(std::string_view a, std::string_view b)
{
    // Character by character, as the identifiers hold them: a double-byte
    // character is one unit, never split across two comparisons.
    size_t positionA = 0;
    size_t positionB = 0;
    for (size_t units = 0; units < kIsoJolietNameMax; ++units) {
        const bool endA = positionA == a.size();
        const bool endB = positionB == b.size();
        if (endA || endB)
            return int{endB} - int{endA};
        const char16_t unitA = NextIdentifierUnit(a, positionA);
        const char16_t unitB = NextIdentifierUnit(b, positionB);
        if (unitA != unitB)
            return unitA < unitB ? -1 : 1;
    }
    return 0; // the identifiers agree in all their units
}

void IsoToUcs2(uint8_t* buffer, size_t size, const char* source)
{
    QVT_ASSERT(size <= kIsoLongestTextField);
    char* field = reinterpret_cast<char*>(buffer);
    if (source != nullptr) {
        const size_t copied = strnlen(source, size);
        std::memcpy(field, source, copied);
        std::memset(field + copied, 0, size - copied);
    }
    char text[kIsoLongestTextField];
    const size_t length = strnlen(field, size);
    std::memcpy(text, field, length);

    std::memset(buffer, 0, size);
    size_t written = 0;
    for (size_t position = 0; position < length && written < size;) {
        const char16_t unit = NextCharacter({text, length}, position);
        buffer[written++] = static_cast<uint8_t>(unit >> 8);
        if (written < size)
            buffer[written++] = static_cast<uint8_t>(unit);
    }
}

} // namespace Qvt
