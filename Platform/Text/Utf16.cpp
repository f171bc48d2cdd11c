/*
 * Converts between UTF-8 and UTF-16 one code point at a time with the inline decoders; the strict
 * forms stop at the first malformed sequence or lone surrogate.
 */
#include "Platform/Text/Utf16.h"

#include "Platform/Text/Utf8.h"

namespace Qvt::Text {

bool Utf16FromUtf8(std::string_view utf8, std::u16string& utf16)
{
    utf16.clear();
    // Each UTF-8 byte yields at most one UTF-16 unit (four bytes give a pair), so this reserve is
    // never exceeded.
    utf16.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        const SUtf8Char c = DecodeUtf8(utf8, pos);
        if (c.length == 0)
            return false;
        pos += c.length;
        AppendUtf16(utf16, c.codePoint);
    }
    return true;
}

bool Utf8FromUtf16(std::u16string_view utf16, std::string& utf8)
{
    utf8.clear();
    // Only a lower bound: one unit can need up to three bytes.
    utf8.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size();) {
        const SUtf16Char c = DecodeUtf16(utf16, i);
        if (!c.paired)
            return false;
        AppendUtf8(utf8, c.codePoint);
        i += c.length;
    }
    return true;
}

bool IsValidUtf16(std::u16string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const SUtf16Char c = DecodeUtf16(text, i);
        if (!c.paired)
            return false;
        i += c.length;
    }
    return true;
}

std::string Utf8FromUtf16ForDisplay(std::u16string_view utf16)
{
    std::string utf8;
    // At most three bytes per unit; a pair of two units needs only four.
    utf8.reserve(utf16.size() * 3);
    for (size_t i = 0; i < utf16.size();) {
        const SUtf16Char c = DecodeUtf16(utf16, i);
        AppendUtf8(utf8, c.paired ? c.codePoint : U'\xFFFD');
        i += c.length;
    }
    return utf8;
}

} // namespace Qvt::Text
