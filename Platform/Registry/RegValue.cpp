/*
 * Converts registry values between their stored bytes and typed data. The Decode functions read
 * text, DWORD and multi-string bytes, and return false on another type or on malformed bytes. The
 * Make functions build the stored form from typed input, and CheckStoredValue vets a whole stored
 * value before a store takes it. IsUtf8Text judges text in both directions.
 */
#include "Platform/Registry/RegValue.h"

#include "Platform/Registry/RegName.h"

namespace Qvt::Registry {
namespace {

std::string_view Bytes(const SRegValue& value)
{
    // A view, not a copy: it stays valid only while value.data is neither changed nor destroyed.
    return {reinterpret_cast<const char*>(value.data.data()), value.data.size()};
}

void Append(std::vector<uint8_t>& data, std::string_view text)
{
    data.insert(data.end(), text.begin(), text.end());
}

} // namespace

bool IsTextType(uint32_t type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

bool DecodeText(const SRegValue& value, std::string_view& text)
{
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ)
        return false;
    // The text points into value.data and has no terminating NUL to strip.
    text = Bytes(value);
    return IsUtf8Text(text);
}

bool DecodeDword(const SRegValue& value, uint32_t& number)
{
    if (value.type != REG_DWORD || value.data.size() != 4)
        return false;
    const uint8_t* b = value.data.data();
    // Little-endian: bytes {0x07, 0, 0, 0} give 7, and {0x78, 0x56, 0x34, 0x12} give 0x12345678.
    number = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return true;
}

bool DecodeMultiString(const SRegValue& value, std::vector<std::string>& texts)
{
    texts.clear();
    std::string_view rest = Bytes(value);
    // Because the bytes end in two NULs, find below always finds one and rest never runs empty.
    // For example, "a\0b\0\0" gives {"a", "b"}, and "\0\0" gives the empty list.
    if (value.type != REG_MULTI_SZ || rest.size() < 2 || !rest.ends_with(std::string_view("\0\0", 2)))
        return false;
    // Texts up to the first empty one, which ends the list.
    while (rest.front() != '\0') {
        const size_t end = rest.find('\0');
        const std::string_view text = rest.substr(0, end);
        if (!IsUtf8Text(text))
            return false;
        texts.emplace_back(text);
        rest.remove_prefix(end + 1);
    }
    return true;
}

ERegStatus MakeTextValue(std::string_view text, uint32_t type, SRegValue& value)
{
    if (!IsUtf8Text(text))
        return ERegStatus::BadData;
    value.type = type;
    value.data.assign(text.begin(), text.end());
    return ERegStatus::Success;
}

ERegStatus MakeMultiStringValue(std::span<const std::string> texts, SRegValue& value)
{
    value.type = REG_MULTI_SZ;
    value.data.clear();
    for (const std::string& text : texts) {
        if (text.empty() || !IsUtf8Text(text))
            return ERegStatus::BadData;
        Append(value.data, text);
        value.data.push_back(0);
    }
    // This is the list's closing NUL. An empty list gets a second one, so {} becomes "\0\0" while
    // {"a", "b"} becomes "a\0b\0\0".
    value.data.push_back(0);
    if (texts.empty())
        value.data.push_back(0);
    return ERegStatus::Success;
}

SRegValue MakeDwordValue(uint32_t number)
{
    return {REG_DWORD,
            {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
             static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)}};
}

ERegStatus CheckStoredValue(const SRegValue& value)
{
    if (value.data.size() > kMaxValueSize)
        return ERegStatus::DataTooLarge;
    std::string_view text;
    std::vector<std::string> texts;
    // For other types only the size limit applies, so a two-byte REG_DWORD passes here and later
    // reads as another type.
    if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && !DecodeText(value, text))
        return ERegStatus::BadData;
    if (value.type == REG_MULTI_SZ && !DecodeMultiString(value, texts))
        return ERegStatus::BadData;
    return ERegStatus::Success;
}

} // namespace Qvt::Registry
