/*
 * Turns the records of the shared tables into text and back. The formatters write one exact form
 * each: a lower-case hex endpoint, a decimal uid and a kind word, or a fixed-width upper-case hex
 * file name. The parsers accept only those forms and reject any other case, width, sign or leading
 * zero. A file written by anything else then reads as nothing rather than as a wrong value.
 */
#include "Platform/Messages/MessageTables.h"

#include <charconv>
#include <cstdio>

namespace Qvt::Messages {
namespace {

// Indexed by WindowKind's value: formatting indexes this array and parsing casts the index back,
// so the order must stay TopLevel, Hidden, MessageOnly.
constexpr std::string_view kKindWords[] = {"top", "hidden", "message"};

bool IsUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool IsLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Exactly `digits` hex digits of one case, nothing else.
template <class Value>
std::optional<Value> ParseFixedHex(std::string_view text, size_t digits, bool (*isDigit)(char))
{
    if (text.size() != digits)
        return std::nullopt;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
    }
    Value value = 0;
    // Every character was checked as a digit above, so from_chars reads them all, and 16, 8 or 4
    // hex digits always fit the target type.
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return value;
}

char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::string FormatWindowEntry(const WindowEntry& entry)
{
    char line[64];
    // The longest line is 16 digits, a 10-digit uid, "message", two spaces and the line end: 36
    // characters plus the terminator, well inside 64.
    std::snprintf(line, sizeof line, "%016llx %u %s\n", static_cast<unsigned long long>(entry.endpoint),
                  entry.owner, kKindWords[static_cast<size_t>(entry.kind)].data());
    return line;
}

std::optional<WindowEntry> ParseWindowEntry(std::string_view text)
{
    // At least one character must come before the line end; the line end is then dropped so the
    // fields split on exactly two spaces, and a third space lands in the kind field, which then
    // matches no word.
    if (text.size() < 2 || text.back() != '\n')
        return std::nullopt;
    text.remove_suffix(1);
    const size_t first = text.find(' ');
    const size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    WindowEntry entry;
    const std::optional<uint64_t> endpoint = ParseFixedHex<uint64_t>(text.substr(0, first), 16, IsLowerHex);
    if (!endpoint)
        return std::nullopt;
    entry.endpoint = *endpoint;

    // The uid in decimal, without sign or leading zeros.
    const std::string_view uid = text.substr(first + 1, second - first - 1);
    // At most 10 digits; "4294967296" still fails in from_chars as out of range. Refusing a
    // leading zero ("007") leaves each uid one spelling, the one %u writes.
    if (uid.empty() || uid.size() > 10 || (uid.size() > 1 && uid[0] == '0'))
        return std::nullopt;
    const auto [end, error] = std::from_chars(uid.data(), uid.data() + uid.size(), entry.owner);
    if (error != std::errc() || end != uid.data() + uid.size())
        return std::nullopt;

    const std::string_view kind = text.substr(second + 1);
    for (size_t i = 0; i < std::size(kKindWords); ++i) {
        if (kind == kKindWords[i]) {
            entry.kind = static_cast<WindowKind>(i);
            return entry;
        }
    }
    return std::nullopt;
}

std::string FormatHandleName(uint32_t handle)
{
    char name[16];
    // Handle 0x10000 becomes "00010000".
    std::snprintf(name, sizeof name, "%08X", handle);
    return name;
}

std::optional<uint32_t> ParseHandleName(std::string_view name)
{
    const std::optional<uint32_t> handle = ParseFixedHex<uint32_t>(name, 8, IsUpperHex);
    // A name below the first handle, such as "0000FFFF" (HWND_BROADCAST), is never an entry.
    if (!handle || *handle < kFirstWindowHandle)
        return std::nullopt;
    return handle;
}

std::string FormatLastHandle(uint32_t handle)
{
    return FormatHandleName(handle) + "\n";
}

std::optional<uint32_t> ParseLastHandle(std::string_view text)
{
    // An empty counter means no handle was given yet; "00000000\n" is refused, since 0 is below
    // the first handle.
    if (text.empty())
        return 0;
    if (text.back() != '\n')
        return std::nullopt;
    text.remove_suffix(1);
    return ParseHandleName(text);
}

std::string FormatMessageIdName(UINT id)
{
    char name[8];
    // Only the low 16 bits are written, so 0x1C000 would print "C000"; callers keep ids within
    // 0xC000..0xFFFF.
    std::snprintf(name, sizeof name, "%04X", id & 0xFFFFu);
    return name;
}

std::optional<UINT> ParseMessageIdName(std::string_view name)
{
    const std::optional<UINT> id = ParseFixedHex<UINT>(name, 4, IsUpperHex);
    // The range 0xC000..0xFFFF holds 16384 ids.
    if (!id || *id < kFirstMessageId || *id > kLastMessageId)
        return std::nullopt;
    return id;
}

bool ValidMessageName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxMessageNameSize && name.find('\0') == std::string_view::npos;
}

bool SameMessageName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters fold, so "MyMsg" equals "MYMSG", while bytes above 0x7F must match
        // exactly.
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    }
    return true;
}

} // namespace Qvt::Messages
