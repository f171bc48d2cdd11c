// The texts of a key-info record (SPubKeyInfo's name, algorithm and
// location) as a program shows them. The library fills them, so they are
// outside input: each is read only within its field, up to its first zero
// byte or the field's end, and what is not well-formed UTF-8 is shown as
// U+FFFD, one for each maximal ill-formed part.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// The field of `size` bytes at `field` as well-formed UTF-8.
inline std::string KeyInfoText(const char* field, size_t size)
{
    constexpr char kReplacement[] = "\xEF\xBF\xBD";
    const size_t length = static_cast<size_t>(std::find(field, field + size, '\0') - field);
    std::string text;
    text.reserve(length);
    size_t i = 0;
    while (i < length) {
        const auto lead = static_cast<uint8_t>(field[i]);
        if (lead < 0x80) {
            text += field[i++];
            continue;
        }
        // The bytes that follow the lead, and the range of the first of them
        // (narrower after E0, ED, F0 and F4: no overlong form, no surrogate,
        // nothing above U+10FFFF).
        size_t following = 0;
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            following = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            following = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            following = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        size_t end = i + 1;
        for (size_t k = 0; k < following && end < length; ++k, ++end) {
            const auto byte = static_cast<uint8_t>(field[end]);
            if (byte < (k == 0 ? low : 0x80) || byte > (k == 0 ? high : 0xBF))
                break;
        }
        if (following != 0 && end - i == following + 1)
            text.append(field + i, following + 1);
        else
            text += kReplacement;
        i = end;
    }
    return text;
}
