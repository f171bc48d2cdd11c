// The texts of a key-info record (SPubKeyInfo's name, algorithm and
// location) as a program shows them. The library fills them, so they are
// outside input: each is read only within its field, up to its first zero
// byte or the field's end, and what is not well-formed UTF-8 is shown as
// U+FFFD.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/Text/Utf8.h"

// The field of `size` bytes at `field`, as well-formed UTF-8.
inline std::string KeyInfoText(const char* field, size_t size)
{
    const auto length = static_cast<size_t>(std::find(field, field + size, '\0') - field);
    return Qvt::Text::Utf8ForDisplay(std::string_view(field, length));
}
