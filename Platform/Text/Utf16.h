// UTF-16 and its conversions to and from UTF-8, for the texts that are UTF-16
// where they are kept: kernel strings, COM's texts, FAT long names, Joliet
// identifiers. Strict where a text must come back unchanged (a lone
// surrogate or malformed UTF-8 converts to nothing); lenient for names read
// from disk that are only shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Qvt::Text {

constexpr bool IsHighSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

constexpr bool IsLowSurrogate(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

constexpr bool IsSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// `c` (at most U+10FFFF, no surrogate) appended as one unit or a pair.
inline void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        const char32_t v = c - 0x10000;
        out += static_cast<char16_t>(0xD800 + (v >> 10));
        out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
}

struct SUtf16Char {
    char32_t codePoint;
    size_t length;  // units: 1 or 2
    bool paired;    // false for a lone surrogate (codePoint holds it)
};

// The character at `pos` of `text`: a pair as one code point, a lone
// surrogate as itself with `paired` false.
inline SUtf16Char DecodeUtf16(std::u16string_view text, size_t pos)
{
    const char32_t c = text[pos];
    if (IsHighSurrogate(c) && pos + 1 < text.size() && IsLowSurrogate(text[pos + 1]))
        return {0x10000 + ((c - 0xD800) << 10) + (text[pos + 1] - 0xDC00), 2, true};
    return {c, 1, !IsSurrogate(c)};
}

// False for text that is not UTF-8.
bool Utf16FromUtf8(std::string_view utf8, std::u16string& utf16);
// False for an unpaired surrogate.
bool Utf8FromUtf16(std::u16string_view utf16, std::string& utf8);
// Whether every surrogate is paired.
bool IsValidUtf16(std::u16string_view text);

// UTF-8 for showing: an unpaired surrogate, as a damaged name may hold,
// becomes U+FFFD.
std::string Utf8FromUtf16ForDisplay(std::u16string_view utf16);

} // namespace Qvt::Text
