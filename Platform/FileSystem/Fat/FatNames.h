// Names on a FAT volume as the platform kept them on a Chinese system: a
// long name of up to 255 UTF-16 units beside a short 8.3 name in code page
// 936 bytes, upper case, with a ~N tail when the long name does not fit, and
// the case bits that let an all-lower base or extension go without a long
// name. Look-up ignores case as FAT does. A name FAT cannot hold is refused,
// never stored changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Text/Utf16.h"

namespace Qvt::Fs::Fat {

constexpr size_t kMaxNameUnits = 255;
constexpr uint8_t kCaseLowerBase = 0x08; // the entry's byte 12
constexpr uint8_t kCaseLowerExtension = 0x10;

// A path component (UTF-8) as UTF-16: 0, EINVAL for a name FAT cannot hold
// (empty, "." or "..", a control character or one of *?<>|":\ and '/', a
// trailing dot or space, malformed UTF-8), ENAMETOOLONG past 255 units.
[[nodiscard]] int ParseName(std::string_view utf8, std::u16string& name);

// A long name as UTF-8; a lone half of a surrogate pair, as a damaged entry
// may hold, shows as U+FFFD.
inline std::string Utf8FromUtf16(std::u16string_view text)
{
    return Text::Utf8FromUtf16ForDisplay(text);
}

// `text` with each letter in upper case, for comparing names.
std::u16string UpcaseName(std::u16string_view text);

// The checksum of an 11-byte short name that its long-name entries carry.
uint8_t ShortNameChecksum(const uint8_t* shortName);

// The short name of an entry as text: blanks removed, the case bits
// applied, the bytes read as code page 936.
std::string ShortNameText(const uint8_t* shortName, uint8_t caseBits);

// How a long name is stored.
struct SShortNamePlan {
    uint8_t name[11];          // the short name, or the basis for a ~N tail
    uint8_t caseBits = 0;      // for a name stored as a short name alone
    bool exact = false;        // the name is a valid 8.3 name (case aside)
    bool needsLongName = true; // the short name alone cannot give it back
};
SShortNamePlan PlanShortName(std::u16string_view name);

// The basis name with the tail ~`n` (1 .. 999999), the base cut on a
// character boundary to make room for it.
void ShortNameWithTail(const SShortNamePlan& plan, uint32_t n, uint8_t* out);

} // namespace Qvt::Fs::Fat
