/*
 * Parses the version server's reply and judges its parts. ParseVersionReply splits the reply into
 * fields, and IsNewerVersion compares a dotted version with this program's numbers through
 * ScanNumber. IsDownloadAddress vets the download URL. The two text functions turn code page 936
 * reply text into UTF-8, or strip rich text down to its plain text. StartsWithNoCase serves both
 * the line prefixes and the https scheme, and no function keeps state between calls.
 */
#include "QvtCoreDLL/Update/VersionReply.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <new>

#include "Platform/Text/Cp936.h"

namespace Qvt {
namespace {

constexpr std::array<uint32_t, 4> kProgramVersion = {2, 10, 0, 89};

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only the text is uppercased, so each prefix passed in must be written in capitals:
        // "url:x" matches "URL:".
        if (std::toupper(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i]))
            return false;
    }
    return true;
}

// Appends a line to a field of joined lines; `first` tells whether it is
// the field's first line.
void Join(std::string& field, bool& first, std::string_view line)
{
    if (!first)
        field += '\n';
    first = false;
    field += line;
}

bool IsSpace(char c)
{
    // The same set of characters as isspace in the C locale, but independent of the current
    // locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%d": optional white space, an optional sign, at least one digit; a
// value outside 32 bits does not convert.
bool ScanNumber(std::string_view text, size_t& at, uint32_t& value)
{
    size_t i = at;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const size_t first = i;
    int64_t magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        magnitude = magnitude * 10 + (text[i++] - '0');
        // The scan stops as soon as the magnitude passes 2^31, so it cannot overflow. 2147483648
        // itself is allowed so that "-2147483648" converts.
        if (magnitude > int64_t{INT32_MAX} + 1)
            return false;
    }
    // With no digits, or a positive value above 2147483647, the function fails and leaves both
    // `at` and `value` untouched.
    if (i == first || (!negative && magnitude > INT32_MAX))
        return false;
    // A negative number wraps as unsigned: "-1" gives 4294967295.
    value = static_cast<uint32_t>(negative ? -magnitude : magnitude);
    at = i;
    return true;
}

} // namespace

SVersionReply ParseVersionReply(std::string_view reply)
{
    SVersionReply fields;
    bool firstNews = true;
    bool firstMessage = true;
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = start;
        while (end < reply.size() && reply[end] != '\r' && reply[end] != '\n')
            ++end;
        const std::string_view line = reply.substr(start, end - start);
        // The prefixes are tried in this order, so a line fills at most one field. A line matching
        // none, an empty line included, is ignored.
        if (StartsWithNoCase(line, "V:"))
            fields.version = line.substr(2);
        else if (StartsWithNoCase(line, "URL:"))
            fields.address = line.substr(4);
        else if (StartsWithNoCase(line, "NF:"))
            Join(fields.news, firstNews, line.substr(3));
        else if (StartsWithNoCase(line, "EM:"))
            Join(fields.message, firstMessage, line.substr(3));
        // CR LF counts as a single break, while LF CR makes an empty line between the two. For
        // example, "V:3\r\nNF:a\nNF:b" gives version "3" and news "a\nb".
        if (end < reply.size() && reply[end] == '\r' && end + 1 < reply.size() && reply[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return fields;
}

bool IsNewerVersion(std::string_view version)
{
    std::array<uint32_t, 4> numbers = kProgramVersion;
    size_t at = 0;
    int read = 0;
    while (read < 4) {
        if (read > 0) {
            // Anything other than a dot after a number ends the reading: "2.10beta" reads only 2
            // and 10, which leaves all four numbers equal and so is not newer.
            if (at >= version.size() || version[at] != '.')
                break;
            ++at;
        }
        if (!ScanNumber(version, at, numbers[read]))
            break;
        ++read;
    }
    // "3" reads only one number and is therefore never newer, however large it is.
    if (read < 2)
        return false;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] != kProgramVersion[i])
            return numbers[i] > kProgramVersion[i];
    }
    return false;
}

bool IsDownloadAddress(std::string_view address)
{
    constexpr std::string_view kScheme = "https://";
    if (!StartsWithNoCase(address, "HTTPS://"))
        return false;
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        // A space, a control byte, DEL or a backslash anywhere refuses the address. Bytes above
        // 0x7F pass.
        if (byte <= 0x20 || byte == 0x7F || c == '\\')
            return false;
    }
    const std::string_view rest = address.substr(kScheme.size());
    // The authority ends at the first '/', '?' or '#'; npos takes the rest of the address.
    const size_t hostEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, hostEnd);
    const std::string_view host = authority.substr(authority.rfind('@') == std::string_view::npos
                                                       ? 0
                                                       : authority.rfind('@') + 1);
    return !host.empty() && host.front() != ':';
}

std::string DisplayTextFromReply(std::string_view text)
{
    std::string utf8;
    if (Text::Utf8FromCp936ForDisplay(text, utf8).IsError())
        throw std::bad_alloc();
    return utf8;
}

std::string PlainTextFromRtf(std::string_view text)
{
    // The "{\rtf" test is case-sensitive, and anything else is returned unchanged.
    if (text.substr(0, 5) != "{\\rtf")
        return std::string(text);

    std::string out;
    auto append = [&](std::string_view piece) { out += piece; };
    // A character of "\uN" in code page 936, or "?" where it has none.
    auto emitCodePoint = [&](uint32_t cp) {
        std::string utf8;
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = '?';
        }
        if (cp < 0x80) {
            utf8 += static_cast<char>(cp);
        } else if (cp < 0x800) {
            utf8 += static_cast<char>(0xC0 | cp >> 6);
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | cp >> 12);
            utf8 += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        }
        std::string ansi;
        out += Text::Cp936FromUtf8(utf8, ansi).IsntError() ? ansi : std::string("?");
    };

    size_t depth = 0;
    size_t skipFrom = 0;      // the depth whose group is skipped; 0: none
    bool groupStart = false;  // right after "{"
    size_t skipChars = 0;     // fallback characters after "\uN"
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Braces are counted even inside a skipped group. The '}' at depth skipFrom, which closes
        // that group, therefore ends the skipping: "{\rtf1{\fonttbl{\f0 x;}}Hi\par}" gives "Hi\n".
        if (c == '{') {
            ++depth;
            groupStart = true;
            ++i;
            continue;
        }
        if (c == '}') {
            if (skipFrom != 0 && depth == skipFrom)
                skipFrom = 0;
            // Unbalanced closing braces do not take the depth below zero.
            if (depth > 0)
                --depth;
            groupStart = false;
            ++i;
            continue;
        }
        // Only the token right after '{' sees atGroupStart, so "{\b\fonttbl" is not skipped.
        const bool atGroupStart = groupStart;
        groupStart = false;
        if (c == '\\') {
            if (i + 1 >= text.size())
                break;
            const char next = text[i + 1];
            if (std::isalpha(static_cast<unsigned char>(next))) {
                size_t j = i + 1;
                while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j])))
                    ++j;
                const std::string_view word = text.substr(i + 1, j - i - 1);
                bool negative = false;
                if (j < text.size() && text[j] == '-' && j + 1 < text.size() &&
                    std::isdigit(static_cast<unsigned char>(text[j + 1]))) {
                    negative = true;
                    ++j;
                }
                int64_t parameter = 0;
                bool hasParameter = false;
                while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
                    // Digits after the value reaches a million are consumed but no longer added,
                    // which bounds the parameter.
                    if (parameter < 1000000)
                        parameter = parameter * 10 + (text[j] - '0');
                    hasParameter = true;
                    ++j;
                }
                if (negative)
                    parameter = -parameter;
                // A single space delimits the control word and is consumed; a second space is
                // text.
                if (j < text.size() && text[j] == ' ')
                    ++j;
                i = j;
                // Inside a skipped group a control word only moves `i` forward.
                if (skipFrom != 0)
                    continue;
                if (atGroupStart && (word == "fonttbl" || word == "colortbl" || word == "stylesheet" ||
                                     word == "info" || word == "pict" || word == "object" || word == "header" ||
                                     word == "footer" || word == "listtable" || word == "listoverridetable")) {
                    skipFrom = depth;
                } else if (word == "par" || word == "line") {
                    append("\n");
                } else if (word == "tab") {
                    append("\t");
                } else if (word == "u" && hasParameter) {
                    emitCodePoint(static_cast<uint32_t>(parameter < 0 ? parameter + 65536 : parameter) & 0xFFFF);
                    // The fallback is the next text character only: a plain character, a \'hh, or
                    // an escaped \\, { or }.
                    skipChars = 1;
                }
                continue;
            }
            if (next == '*' && atGroupStart) {
                skipFrom = depth;
                i += 2;
                continue;
            }
            if (next == '\'') {
                const auto hex = [](char h) {
                    return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                        : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                                               : -1;
                };
                // When a hex digit is missing or invalid, only the backslash and the quote are
                // consumed, and what follows is read as ordinary text.
                const int high = i + 2 < text.size() ? hex(text[i + 2]) : -1;
                const int low = i + 3 < text.size() ? hex(text[i + 3]) : -1;
                i += high >= 0 && low >= 0 ? 4 : 2;
                if (skipFrom != 0 || high < 0 || low < 0)
                    continue;
                if (skipChars > 0) {
                    --skipChars;
                    continue;
                }
                // The raw byte is appended as it is, taken to be code page 936 like the rest of
                // `out`.
                out += static_cast<char>(high << 4 | low);
                continue;
            }
            i += 2;
            if (skipFrom != 0)
                continue;
            if (next == '\\' || next == '{' || next == '}') {
                if (skipChars > 0)
                    --skipChars;
                else
                    append(std::string_view(&next, 1));
            } else if (next == '~') {
                append(" ");
            } else if (next == '\r' || next == '\n') {
                append("\n");
            }
            continue;
        }
        ++i;
        // Bare line breaks in the source are formatting, not text, and are dropped.
        if (skipFrom != 0 || c == '\r' || c == '\n')
            continue;
        if (skipChars > 0) {
            --skipChars;
            continue;
        }
        append(std::string_view(&c, 1));
    }
    return out;
}

} // namespace Qvt
