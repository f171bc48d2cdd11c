/*
 * Builds the folded form that key and value names are compared and indexed by, and checks names
 * and paths against the length and depth limits. FoldName decodes and upper-cases in one pass.
 * FoldValueName and SplitKeyPath measure each name through FoldName. IsUtf8Text only validates.
 */
#include "Platform/Registry/RegName.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace Qvt::Registry {

bool FoldName(std::string_view name, std::string& folded, uint32_t& utf16Length)
{
    folded.clear();
    folded.reserve(name.size());
    utf16Length = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    // Text longer than an int32_t can index, which the ICU macros use, is refused rather than cut
    // short.
    const auto length = static_cast<int32_t>(name.size());
    if (static_cast<size_t>(length) != name.size())
        return false;
    int32_t at = 0;
    while (at < length) {
        // ASCII, which nearly every name is, upper-cases without the tables.
        if (const uint8_t byte = bytes[at]; byte != 0 && byte < 0x80) {
            folded += static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte);
            ++utf16Length;
            ++at;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c <= 0) // ill-formed (negative) or NUL
            return false;
        const UChar32 upper = u_toupper(c);
        char encoded[U8_MAX_LENGTH];
        int32_t size = 0;
        U8_APPEND_UNSAFE(encoded, size, upper);
        folded.append(encoded, static_cast<size_t>(size));
        // The count comes from the original code point, not its upper case: "ä" becomes "Ä" and
        // counts one unit, and a code point above U+FFFF counts two.
        utf16Length += U16_LENGTH(c);
    }
    return true;
}

bool IsUtf8Text(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    if (static_cast<size_t>(length) != text.size())
        return false;
    for (int32_t at = 0; at < length;) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c <= 0)
            return false;
    }
    return true;
}

ERegStatus FoldValueName(std::string_view name, std::string& folded)
{
    uint32_t length = 0;
    if (!FoldName(name, folded, length) || length > kMaxValueNameLength)
        return ERegStatus::BadName;
    return ERegStatus::Success;
}

ERegStatus SplitKeyPath(std::string_view path, std::vector<SRegPathPart>& parts)
{
    parts.clear();
    if (path.empty())
        return ERegStatus::Success;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('\\', start);
        // Without a further backslash the count is npos, so the last name runs to the end. "A\B"
        // gives "A" then "B". "A\", "\A" and "A\\B" hold an empty name and give BadName.
        const std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
        // The depth test runs before adding, so exactly kMaxKeyDepth names pass. On BadName the
        // names already split stay in `parts`.
        if (name.empty() || parts.size() == kMaxKeyDepth)
            return ERegStatus::BadName;
        SRegPathPart& part = parts.emplace_back();
        part.name = name;
        uint32_t length = 0;
        if (!FoldName(name, part.folded, length) || length > kMaxKeyNameLength)
            return ERegStatus::BadName;
        if (end == std::string_view::npos)
            return ERegStatus::Success;
        start = end + 1;
    }
}

} // namespace Qvt::Registry
