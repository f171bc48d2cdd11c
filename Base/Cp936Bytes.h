// The byte rules of code page 936 text: which bytes start and end a
// double-byte character, and where a text may be cut without parting one.
// They look at bytes only (no conversion), so every build uses them, the
// driver's among them; the conversions live with the platform's text layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Qvt::Text {

// A double-byte character is a lead byte followed by a trail byte; every
// other byte is a character of its own.
constexpr bool IsCp936LeadByte(uint8_t b)
{
    return b >= 0x81 && b <= 0xFE;
}

constexpr bool IsCp936TrailByte(uint8_t b)
{
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// The length of the character at `at` of `cp936`: 2 for a lead byte and its
// trail byte, else 1.
constexpr size_t Cp936CharLength(std::string_view cp936, size_t at)
{
    return IsCp936LeadByte(static_cast<uint8_t>(cp936[at])) && at + 1 < cp936.size() &&
                   IsCp936TrailByte(static_cast<uint8_t>(cp936[at + 1]))
               ? 2
               : 1;
}

// The length of the longest prefix of `cp936` that holds at most `maxBytes`
// bytes and ends on a character boundary, for texts that a fixed field must
// cut: the cut never parts a lead byte from its trail byte. Looks at bytes
// only (no conversion), so fixed-size records use it in every build.
constexpr size_t Cp936PrefixLength(std::string_view cp936, size_t maxBytes)
{
    if (cp936.size() <= maxBytes)
        return cp936.size();
    size_t end = 0;
    while (end < maxBytes) {
        const size_t next = end + Cp936CharLength(cp936, end);
        if (next > maxBytes)
            break;
        end = next;
    }
    return end;
}

} // namespace Qvt::Text
