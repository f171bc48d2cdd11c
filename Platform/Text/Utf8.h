// UTF-8 decoding, strict: no overlong forms, no surrogates, nothing above
// U+10FFFF. And UTF-8 for text that is only shown (names read from disk,
// texts an outside library filled): whatever the bytes were, the result is
// well-formed UTF-8 that can stand in a message or a control.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Qvt::Text {

struct SUtf8Char {
    char32_t codePoint;
    size_t length; // 0 for a malformed sequence
};

// `c` (at most U+10FFFF) appended to `out` as UTF-8.
inline void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character whose UTF-8 sequence starts at `pos` of `text`; length 0
// when no well-formed sequence starts there.
inline SUtf8Char DecodeUtf8(std::string_view text, size_t pos)
{
    const auto byteAt = [&](size_t i) -> uint8_t {
        return pos + i < text.size() ? static_cast<uint8_t>(text[pos + i]) : 0;
    };
    const uint8_t first = byteAt(0);
    if (first < 0x80)
        return {first, 1};
    size_t length;
    char32_t c;
    uint8_t low = 0x80; // the range of the second byte
    uint8_t high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        c = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        c = first & 0x0F;
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        c = first & 0x07;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {0, 0};
    }
    for (size_t i = 1; i < length; ++i) {
        const uint8_t b = byteAt(i); // 0 past the end, which no range admits
        if (b < low || b > high)
            return {0, 0};
        low = 0x80;
        high = 0xBF;
        c = c << 6 | (b & 0x3F);
    }
    return {c, length};
}

// `text` with each byte that is not part of a well-formed UTF-8 sequence
// shown as U+FFFD.
std::string Utf8ForDisplay(std::string_view text);

} // namespace Qvt::Text
