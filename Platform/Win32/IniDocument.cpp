/*
 * Parses an ini file's bytes into lines that each keep their own ending, so Bytes() gives back the
 * input exactly until something changes. Every lookup scans the lines afresh: FindSection finds
 * the first header whose name matches and the run of lines up to the next header, FindKey searches
 * that run for a line with '=', and the writers replace, insert or erase whole lines at the
 * indices these return. Brackets, '=' and letters are looked for a character at a time through
 * Cp936CharLength, so a double-byte character's second byte is not taken for one of them. Load and
 * Save move the bytes to and from a host file.
 */
#include "Platform/Win32/IniDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <unordered_map>

#include "Base/Cp936Bytes.h"
#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Posix/Transfer.h"

namespace Qvt::Win32 {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr char kNewLine[] = "\r\n";

// Strips spaces and tabs from both ends; a text of only blanks gives an empty view. Example: "  a
// b\t" has first 2 and last 4, giving substr(2, 3) = "a b".
std::string_view Trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The offset of the first `wanted` byte that is not the second byte of a
// double-byte character; npos when there is none.
size_t FindCharacter(std::string_view text, char wanted)
{
    // Steps by whole characters, so i is only ever the first byte of one.
    for (size_t i = 0; i < text.size(); i += Text::Cp936CharLength(text, i)) {
        if (text[i] == wanted)
            return i;
    }
    return std::string_view::npos;
}

// Equal ignoring the case of ASCII letters that stand alone.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Adding 32 shifts 'A'..'Z' to 'a'..'z'; every other byte compares as it is.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (size_t i = 0; i < a.size();) {
        const size_t length = Text::Cp936CharLength(a, i);
        // A double-byte character of a is compared byte for byte with b, so its second byte is
        // never case-folded.
        if (length == 2 ? a.substr(i, 2) != b.substr(i, 2) : lower(a[i]) != lower(b[i]))
            return false;
        i += length;
    }
    return true;
}

// A name as SameName compares it: ASCII letters that stand alone lowered.
std::string FoldedName(std::string_view name)
{
    std::string folded(name);
    // Lowers the same bytes SameName folds, so that SetValues can key a hash map by the result.
    for (size_t i = 0; i < folded.size(); i += Text::Cp936CharLength(folded, i)) {
        if (folded[i] >= 'A' && folded[i] <= 'Z')
            folded[i] = static_cast<char>(folded[i] + 32);
    }
    return folded;
}

// The name of a section's header line; none for another line.
std::optional<std::string_view> SectionName(std::string_view line)
{
    const std::string_view text = Trimmed(line);
    if (text.empty() || text.front() != '[')
        return std::nullopt;
    // Searches from after '[', so close is an offset into text.substr(1); the name is what lies
    // between the brackets, trimmed, and anything after ']' is ignored. Example: "[ Main ] x"
    // gives "Main".
    const size_t close = FindCharacter(text.substr(1), ']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return Trimmed(text.substr(1, close));
}

// The key of a "key=value" line, and where its value starts; none for a
// line without '='.
std::optional<std::string_view> KeyOf(std::string_view line, size_t* valueAt = nullptr)
{
    // Only the first '=' splits, so a value may contain '='. Example: "a = b=c" has equals at 2,
    // so the key is "a", valueAt is 3 and the value reads "b=c".
    const size_t equals = FindCharacter(line, '=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    if (valueAt != nullptr)
        *valueAt = equals + 1;
    return Trimmed(line.substr(0, equals));
}

std::string Unquoted(std::string_view value)
{
    value = Trimmed(value);
    // Removes one pair of quotes only when the trimmed value starts and ends with the same quote
    // character; the blanks inside stay, so "\" a \"" reads " a ".
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

} // namespace

CIniDocument::CIniDocument(std::string bytes)
{
    // Splits at CR, LF or CR LF. Empty input makes no lines, and input ending in a line break
    // makes no empty last line, so Bytes() repeats it. Example: "a\r\nb\rc" gives ("a","\r\n"),
    // ("b","\r"), ("c","").
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find_first_of("\r\n", at);
        if (end == std::string::npos) {
            mLines.push_back({bytes.substr(at), ""});
            break;
        }
        // CR followed by LF is one two-byte ending; a lone CR, even as the final byte, is a
        // one-byte ending.
        const size_t endingLength = bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1;
        mLines.push_back({bytes.substr(at, end - at), bytes.substr(end, endingLength)});
        at = end + endingLength;
    }
}

bool CIniDocument::Load(const std::string& hostPath, uint64_t maximumBytes)
{
    // Without blocking on a FIFO's open; a device or a FIFO is no ini file.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Only a missing file counts as an empty document; any other open error fails with the errno
    // converted.
    if (fd < 0) {
        if (errno != ENOENT)
            return FailWithErrno(errno) != FALSE;
        *this = CIniDocument();
        return true;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return FailWith(ERROR_ACCESS_DENIED) != FALSE;
    }
    if (static_cast<uint64_t>(status.st_size) > maximumBytes) {
        ::close(fd);
        return FailWith(ERROR_FILE_TOO_LARGE) != FALSE;
    }
    // The document is replaced only once the whole file has been read, so a failed Load leaves the
    // earlier contents in place.
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = Posix::ReadSome(fd, buffer, sizeof buffer);
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return FailWithErrno(error) != FALSE;
        }
        if (n == 0)
            break;
        // A file that grows while it is read stops at the bound too.
        if (bytes.size() + static_cast<size_t>(n) > maximumBytes) {
            ::close(fd);
            return FailWith(ERROR_FILE_TOO_LARGE) != FALSE;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    *this = CIniDocument(std::move(bytes));
    return true;
}

bool CIniDocument::Save(const std::string& hostPath) const
{
    // The temporary name carries the process id, so two processes saving one path write separate
    // temporaries; rename then swaps the whole new file in at once.
    const std::string temporary = hostPath + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return FailWithErrno(errno) != FALSE;
    const std::string bytes = Bytes();
    if (const int result = Posix::WriteAll(fd, bytes.data(), bytes.size()); result != 0) {
        ::close(fd);
        ::unlink(temporary.c_str());
        // WriteAll answers 0 on success or an errno; its kNothingMoved result is reported as
        // ENOSPC.
        return FailWithErrno(result == Posix::kNothingMoved ? ENOSPC : result) != FALSE;
    }
    // The close result is checked too, so an error reported only at close stops the rename.
    if (::close(fd) != 0 || std::rename(temporary.c_str(), hostPath.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return FailWithErrno(error) != FALSE;
    }
    return true;
}

std::optional<CIniDocument::SSection> CIniDocument::FindSection(std::string_view name) const
{
    // Lines before the first header belong to no section and are never found by name.
    for (size_t i = 0; i < mLines.size(); ++i) {
        const std::optional<std::string_view> found = SectionName(mLines[i].text);
        if (!found || !SameName(*found, name))
            continue;
        // The section runs to the next header or the document's end; every other line in between,
        // keyed or not, belongs to it.
        size_t end = i + 1;
        while (end < mLines.size() && !SectionName(mLines[end].text))
            ++end;
        return SSection{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> CIniDocument::FindKey(const SSection& section, std::string_view key) const
{
    // Any line holding '=' counts as a key line, whatever it starts with; the first match wins.
    for (size_t i = section.header + 1; i < section.end; ++i) {
        const std::optional<std::string_view> found = KeyOf(mLines[i].text);
        if (found && SameName(*found, key))
            return i;
    }
    return std::nullopt;
}

std::optional<std::string> CIniDocument::Value(std::string_view section, std::string_view key) const
{
    const std::optional<SSection> found = FindSection(section);
    if (!found)
        return std::nullopt;
    const std::optional<size_t> line = FindKey(*found, key);
    if (!line)
        return std::nullopt;
    size_t valueAt = 0;
    // FindKey already found '=' on this line; the call is repeated only to learn valueAt.
    KeyOf(mLines[*line].text, &valueAt);
    return Unquoted(std::string_view(mLines[*line].text).substr(valueAt));
}

std::vector<std::pair<std::string, std::string>> CIniDocument::Entries(std::string_view section) const
{
    std::vector<std::pair<std::string, std::string>> entries;
    const std::optional<SSection> found = FindSection(section);
    // The loop test repeats found, so an absent section yields an empty list.
    for (size_t i = found ? found->header + 1 : 0; found && i < found->end; ++i) {
        size_t valueAt = 0;
        if (const std::optional<std::string_view> key = KeyOf(mLines[i].text, &valueAt))
            entries.emplace_back(std::string(*key), Unquoted(std::string_view(mLines[i].text).substr(valueAt)));
    }
    return entries;
}

void CIniDocument::Insert(size_t at, std::string text)
{
    // The line before ends, so that the new one starts a line of its own.
    if (at > 0 && mLines[at - 1].ending.empty())
        mLines[at - 1].ending = kNewLine;
    // The new line ends in CR LF whatever endings the file uses.
    mLines.insert(mLines.begin() + static_cast<std::ptrdiff_t>(at), SLine{std::move(text), kNewLine});
}

void CIniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value)
{
    // The key is written as passed, so a key whose case differs in the file takes the new case.
    // Example: file "Name=1", SetValue(s, "name", "2") leaves "name=2".
    const std::string line = std::string(key) + "=" + std::string(value);
    const std::optional<SSection> found = FindSection(section);
    // A missing section goes at the document's end, header then key.
    if (!found) {
        Insert(mLines.size(), "[" + std::string(section) + "]");
        Insert(mLines.size(), line);
        return;
    }
    if (const std::optional<size_t> existing = FindKey(*found, key)) {
        // Only the text changes; the line keeps its original ending.
        mLines[*existing].text = line;
        return;
    }
    Insert(NewKeyLine(*found), line);
}

size_t CIniDocument::NewKeyLine(const SSection& section) const
{
    size_t at = section.end;
    // Backs up over blank lines at the section's end, never before the line after the header, so
    // blank separators stay after the new key. Example: header 0, "a=1" at 1, "" at 2, end 3 gives
    // 2.
    while (at > section.header + 1 && Trimmed(mLines[at - 1].text).empty())
        --at;
    return at;
}

void CIniDocument::SetValues(std::string_view section,
                             const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::optional<SSection> found = FindSection(section);
    if (!found) {
        Insert(mLines.size(), "[" + std::string(section) + "]");
        // The new header is the last line, so the section spans just it: [size - 1, size).
        found = SSection{mLines.size() - 1, mLines.size()};
    }
    // The section's keys by their folded names; the first of two counts.
    std::unordered_map<std::string, size_t> keys;
    // These indices stay valid through the entry loop, which only rewrites texts; lines are
    // inserted only after it.
    for (size_t i = found->header + 1; i < found->end; ++i) {
        if (const std::optional<std::string_view> key = KeyOf(mLines[i].text))
            keys.emplace(FoldedName(*key), i);
    }
    std::vector<SLine> added;
    added.reserve(entries.size());
    for (const auto& [key, value] : entries) {
        std::string line;
        line.reserve(key.size() + 1 + value.size());
        line.append(key).append(1, '=').append(value);
        // When the section has no keys, the name is not folded at all.
        const auto existing = keys.empty() ? keys.end() : keys.find(FoldedName(key));
        if (existing != keys.end())
            mLines[existing->second].text = std::move(line);
        else
            added.push_back(SLine{std::move(line), kNewLine});
    }
    if (added.empty())
        return;
    // All new keys go in one block where SetValue would put the first, in entry order.
    const size_t at = NewKeyLine(*found);
    // As in Insert, a last line without an ending gets CR LF so the block starts on its own line.
    if (at > 0 && mLines[at - 1].ending.empty())
        mLines[at - 1].ending = kNewLine;
    mLines.insert(mLines.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(added.begin()),
                  std::make_move_iterator(added.end()));
}

void CIniDocument::RemoveKey(std::string_view section, std::string_view key)
{
    if (const std::optional<SSection> found = FindSection(section)) {
        // Only the first matching line goes; a later duplicate then becomes the one Value reads.
        if (const std::optional<size_t> line = FindKey(*found, key))
            mLines.erase(mLines.begin() + static_cast<std::ptrdiff_t>(*line));
    }
}

void CIniDocument::RemoveSection(std::string_view section)
{
    // Erases the header and every line up to the next header, blank lines included; a second
    // section of the same name stays.
    if (const std::optional<SSection> found = FindSection(section))
        mLines.erase(mLines.begin() + static_cast<std::ptrdiff_t>(found->header),
                     mLines.begin() + static_cast<std::ptrdiff_t>(found->end));
}

std::string CIniDocument::Bytes() const
{
    std::string bytes;
    // Each line is written with its own ending, the last possibly with none.
    for (const SLine& line : mLines)
        bytes.append(line.text).append(line.ending);
    return bytes;
}

} // namespace Qvt::Win32
