/*
 * Converts GUIDs to and from the 38-character braced registry form: it writes upper-case hex with
 * snprintf, and reads each field at a fixed offset after checking the braces, the dashes and the
 * length.
 */
#include "Platform/Com/Guid.h"

#include <cstdio>

#include "Platform/Text/HexDigit.h"

namespace Qvt::Com {
namespace {

// Positions of the dashes in the registry form.
constexpr size_t kDashes[] = {9, 14, 19, 24};
// Two braces, 32 hex digits and 4 dashes: 2 + 32 + 4 = 38.
constexpr size_t kTextLength = 38;

// Reads `count` hex digits at `text`; false at a character that is none.
bool ReadHex(std::string_view text, size_t count, uint64_t& value)
{
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const int digit = Text::HexDigit(text[i]);
        if (digit < 0)
            return false;
        // Each digit shifts in four bits; eight digits fill at most 32 bits, so the 64-bit value
        // never overflows here.
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return true;
}

} // namespace

std::string GuidToString(const GUID& guid)
{
    char text[kTextLength + 1];
    // %X prints upper-case digits, and the fields fill exactly 38 characters, which fit the buffer
    // together with the NUL.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::optional<GUID> GuidFromString(std::string_view text)
{
    if (text.size() != kTextLength || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    for (const size_t dash : kDashes) {
        if (text[dash] != '-')
            return std::nullopt;
    }
    GUID guid{};
    uint64_t value = 0;
    // ReadHex indexes without a bounds check; the length test above keeps every offset plus its
    // digit count within the 38 characters.
    if (!ReadHex(text.substr(1), 8, value))
        return std::nullopt;
    guid.Data1 = static_cast<uint32_t>(value);
    if (!ReadHex(text.substr(10), 4, value))
        return std::nullopt;
    guid.Data2 = static_cast<uint16_t>(value);
    if (!ReadHex(text.substr(15), 4, value))
        return std::nullopt;
    guid.Data3 = static_cast<uint16_t>(value);
    // The last two groups are the eight bytes of Data4 in order.
    constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (size_t i = 0; i < 8; ++i) {
        if (!ReadHex(text.substr(kByteAt[i]), 2, value))
            return std::nullopt;
        guid.Data4[i] = static_cast<uint8_t>(value);
    }
    return guid;
}

} // namespace Qvt::Com
