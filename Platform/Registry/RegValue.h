// Values as the stores keep them, and the checks every reader applies before
// trusting stored bytes: a hive file can be edited by other tools, so a
// malformed value reads as "another type", never as garbage.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Registry/RegistryTypes.h"

namespace Qvt::Registry {

// A value's type number and stored bytes. REG_SZ and REG_EXPAND_SZ are UTF-8
// without a terminating NUL; REG_MULTI_SZ is its UTF-8 texts, each closed by a
// NUL, and one more NUL (an empty list is two NULs); REG_DWORD is four
// little-endian bytes; every other type is its bytes as given.
struct SRegValue {
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;

    bool operator==(const SRegValue&) const = default;
};

struct SRegNamedValue {
    std::string name;
    SRegValue value;
};

// Readers. Each is false when the type differs or the bytes are malformed.
bool DecodeText(const SRegValue& value, std::string_view& text); // REG_SZ or REG_EXPAND_SZ
bool DecodeDword(const SRegValue& value, uint32_t& number);
bool DecodeMultiString(const SRegValue& value, std::vector<std::string>& texts);
bool IsTextType(uint32_t type); // the types whose bytes are text: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ

// Writers: the stored form, or BadData for text that is not UTF-8 or holds a
// NUL and for an empty text inside a list (it would end the list).
ERegStatus MakeTextValue(std::string_view text, uint32_t type, SRegValue& value);
ERegStatus MakeMultiStringValue(std::span<const std::string> texts, SRegValue& value);
SRegValue MakeDwordValue(uint32_t number);

// Checks a stored form given whole (the kernel's and the Win32 layer's
// writes): text types must decode; other types are taken as they are.
ERegStatus CheckStoredValue(const SRegValue& value);

} // namespace Qvt::Registry
