#include "Platform/Text/Utf8.h"

namespace Qvt::Text {
namespace {

// The length of the valid UTF-8 sequence at `position`, 0 when none starts
// there (overlong forms, surrogates and code points above U+10FFFF included).
size_t Utf8SequenceLength(std::string_view text, size_t position)
{
    const auto byte = [&](size_t i) -> unsigned {
        return position + i < text.size() ? static_cast<unsigned char>(text[position + i]) : 0;
    };
    const unsigned first = byte(0);
    if (first < 0x80)
        return 1;
    size_t length;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (byte(i) < low || byte(i) > high)
            return 0;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

} // namespace

std::string Utf8ForDisplay(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t position = 0; position < text.size();) {
        const size_t length = Utf8SequenceLength(text, position);
        if (length == 0) {
            shown += "\xEF\xBF\xBD";
            ++position;
        } else {
            shown.append(text, position, length);
            position += length;
        }
    }
    return shown;
}

} // namespace Qvt::Text
