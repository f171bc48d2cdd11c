#include "Platform/FileSystem/Fat/FatNames.h"

#include <cerrno>
#include <cstring>
#include <span>

#include "Base/Cp936Bytes.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/Utf16.h"
#include "Platform/Text/Utf8.h"

namespace Qvt::Fs::Fat {
namespace {

bool IsForbiddenInName(char32_t c)
{
    return c < 0x20 || c == 0x7F || std::u32string_view(U"*?<>|\":\\/").find(c) != std::u32string_view::npos;
}

// Bytes a short name may not hold (besides control characters), though a
// long name may: those become '_' in a basis name.
bool IsForbiddenInShortName(uint8_t b)
{
    return b < 0x20 || b == 0x7F || std::string_view("\"*+,./:;<=>?[\\]|").find(char(b)) != std::string_view::npos;
}

char16_t UpcaseUnit(char16_t c)
{
    if (c >= u'a' && c <= u'z') {
        return char16_t(c - 0x20);
    }
    if (c < 0xE0) {
        return c;
    }
    if ((c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F) ||
        (c >= 0xFF41 && c <= 0xFF5A)) {
        return char16_t(c - 0x20);
    }
    if (c >= 0x450 && c <= 0x45F) {
        return char16_t(c - 0x50);
    }
    return c == 0xFF ? char16_t(0x178) : c;
}

// One character of a name in code page 936: 1 or 2 bytes, or 0 when the
// code page has no such character.
size_t Cp936Char(char32_t c, char* out)
{
    char utf8[4];
    size_t n = 0;
    if (c < 0x80) {
        utf8[n++] = char(c);
    } else if (c < 0x800) {
        utf8[n++] = char(0xC0 | c >> 6);
        utf8[n++] = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        if (Text::IsSurrogate(c)) {
            return 0;
        }
        utf8[n++] = char(0xE0 | c >> 12);
        utf8[n++] = char(0x80 | (c >> 6 & 0x3F));
        utf8[n++] = char(0x80 | (c & 0x3F));
    } else {
        return 0;
    }
    size_t length = 0;
    if (Text::Cp936FromUtf8(std::string_view(utf8, n), std::span<char>(out, 2), length).IsError()) {
        return 0;
    }
    return length;
}

// A part of a name (base or extension) in short-name bytes.
struct SPart {
    char bytes[32];
    size_t length = 0;
    bool lower = false;  // has a lower-case ASCII letter
    bool upper = false;  // has an upper-case ASCII letter
    bool lossy = false;  // a character was replaced or left out
    bool cut = false;    // longer than the room
};

// Appends `units` to `part` in upper case, at most `room` bytes, whole
// characters only.
void FillPart(std::u16string_view units, size_t room, SPart& part)
{
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        if (u == u' ') {
            part.lossy = true;
            continue;
        }
        if (u >= u'a' && u <= u'z') {
            part.lower = true;
        } else if (u >= u'A' && u <= u'Z') {
            part.upper = true;
        } else if (UpcaseUnit(u) != u) {
            part.lower = part.upper = true; // a non-ASCII letter: only a long name keeps its case
        }
        char bytes[2];
        size_t n = Cp936Char(UpcaseUnit(u), bytes);
        if (n == 1 && IsForbiddenInShortName(uint8_t(bytes[0]))) {
            n = 0;
        }
        if (n == 0) {
            bytes[0] = '_';
            n = 1;
            part.lossy = true;
            if (Text::IsHighSurrogate(u) && i + 1 < units.size()) {
                ++i; // a pair outside the BMP is one character
            }
        }
        if (part.length + n > room) {
            part.cut = true;
            return;
        }
        std::memcpy(part.bytes + part.length, bytes, n);
        part.length += n;
    }
}

} // namespace

int ParseName(std::string_view utf8, std::u16string& name)
{
    name.clear();
    if (utf8.empty() || utf8 == "." || utf8 == "..") {
        return EINVAL;
    }
    for (size_t pos = 0; pos < utf8.size();) {
        const Text::SUtf8Char c = Text::DecodeUtf8(utf8, pos);
        if (c.length == 0 || IsForbiddenInName(c.codePoint)) {
            return EINVAL;
        }
        Text::AppendUtf16(name, c.codePoint);
        pos += c.length;
        if (name.size() > kMaxNameUnits) {
            return ENAMETOOLONG;
        }
    }
    if (name.back() == u'.' || name.back() == u' ') {
        return EINVAL;
    }
    return 0;
}

std::u16string UpcaseName(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out) {
        c = UpcaseUnit(c);
    }
    return out;
}

uint8_t ShortNameChecksum(const uint8_t* shortName)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) {
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
    }
    return sum;
}

std::string ShortNameText(const uint8_t* shortName, uint8_t caseBits)
{
    std::string bytes;
    const auto part = [&](size_t from, size_t size, bool lower) {
        size_t end = size;
        while (end > 0 && shortName[from + end - 1] == ' ') {
            --end;
        }
        for (size_t i = 0; i < end; ++i) {
            uint8_t b = shortName[from + i];
            if (from + i == 0 && b == 0x05) {
                b = 0xE5; // a first byte 0xE5 is stored as 0x05, 0xE5 marking a free entry
            }
            if (Text::IsCp936LeadByte(b) && i + 1 < end) {
                bytes += char(b);
                bytes += char(shortName[from + ++i]); // a trail byte is no letter
                continue;
            }
            bytes += char(lower && b >= 'A' && b <= 'Z' ? b + 0x20 : b);
        }
        return end;
    };
    part(0, 8, (caseBits & kCaseLowerBase) != 0);
    const size_t base = bytes.size();
    bytes += '.';
    if (part(8, 3, (caseBits & kCaseLowerExtension) != 0) == 0) {
        bytes.resize(base);
    }
    std::string text;
    IgnoreError(Text::Utf8FromCp936ForDisplay(bytes, text), "fails only when memory runs out");
    return text;
}

SShortNamePlan PlanShortName(std::u16string_view name)
{
    SShortNamePlan plan;
    std::memset(plan.name, ' ', 11);

    // The exact case: one dot at most, not leading, each part within its room.
    const size_t lastDot = name.rfind(u'.');
    const bool leadingDot = !name.empty() && name[0] == u'.';
    std::u16string_view baseUnits = lastDot == std::u16string_view::npos ? name : name.substr(0, lastDot);
    std::u16string_view extUnits =
        lastDot == std::u16string_view::npos ? std::u16string_view() : name.substr(lastDot + 1);
    SPart base, ext;
    FillPart(baseUnits, 8, base);
    FillPart(extUnits, 3, ext);
    const bool oneDot = lastDot == std::u16string_view::npos || baseUnits.find(u'.') == std::u16string_view::npos;
    plan.exact = !leadingDot && oneDot && base.length > 0 && !base.lossy && !base.cut && !ext.lossy && !ext.cut &&
                 (lastDot == std::u16string_view::npos || ext.length > 0);
    if (plan.exact) {
        std::memcpy(plan.name, base.bytes, base.length);
        std::memcpy(plan.name + 8, ext.bytes, ext.length);
        if (uint8_t(plan.name[0]) == 0xE5) {
            plan.name[0] = 0x05;
        }
        const bool baseMixed = base.lower && base.upper;
        const bool extMixed = ext.lower && ext.upper;
        plan.needsLongName = baseMixed || extMixed;
        if (!plan.needsLongName) {
            plan.caseBits = uint8_t((base.lower ? kCaseLowerBase : 0) | (ext.lower ? kCaseLowerExtension : 0));
        }
        return plan;
    }

    // The basis name: spaces and leading dots dropped, the base up to the
    // first dot, the extension after the last one.
    size_t start = 0;
    while (start < name.size() && (name[start] == u'.' || name[start] == u' ')) {
        ++start;
    }
    std::u16string_view rest = name.substr(start);
    const size_t firstDot = rest.find(u'.');
    const size_t restLastDot = rest.rfind(u'.');
    SPart basis, basisExt;
    FillPart(rest.substr(0, firstDot), 8, basis);
    if (restLastDot != std::u16string_view::npos) {
        FillPart(rest.substr(restLastDot + 1), 3, basisExt);
    }
    if (basis.length == 0) {
        basis.bytes[0] = '_';
        basis.length = 1;
    }
    std::memcpy(plan.name, basis.bytes, basis.length);
    std::memcpy(plan.name + 8, basisExt.bytes, basisExt.length);
    if (uint8_t(plan.name[0]) == 0xE5) {
        plan.name[0] = 0x05;
    }
    return plan;
}

void ShortNameWithTail(const SShortNamePlan& plan, uint32_t n, uint8_t* out)
{
    std::memcpy(out, plan.name, 11);
    char tail[8];
    const int tailLength = std::snprintf(tail, sizeof tail, "~%u", unsigned(n));
    size_t baseLength = 8;
    while (baseLength > 0 && out[baseLength - 1] == ' ') {
        --baseLength;
    }
    const size_t room = 8 - size_t(tailLength);
    // Whole characters only: walk the base and stop before one that would
    // pass the room.
    size_t keep = 0;
    while (keep < baseLength) {
        const size_t step = Text::IsCp936LeadByte(plan.name[keep]) && keep + 1 < baseLength ? 2 : 1;
        if (keep + step > room) {
            break;
        }
        keep += step;
    }
    std::memset(out, ' ', 8);
    std::memcpy(out, plan.name, keep);
    std::memcpy(out + keep, tail, size_t(tailLength));
}

} // namespace Qvt::Fs::Fat
