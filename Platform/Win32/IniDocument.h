// An ini file in memory, as the private-profile calls read and write it:
// sections ("[name]") of "key=value" lines. Names match ignoring the case of
// their ASCII letters (never of a code page 936 character's second byte);
// the first of two equal sections or keys counts. A value reads trimmed of
// spaces and tabs, without one pair of surrounding quotes. Writing replaces
// a key's line in place, adds a new key after its section's last key and a
// new section at the end, each new line ending in CR LF; every other byte
// stays as it was. Nothing is cut: lines and values of any length are kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

class CIniDocument {
public:
    CIniDocument() = default;
    explicit CIniDocument(std::string bytes);

    // Reads the file at `hostPath`; a missing file is an empty document.
    // False with the Win32 error set when the file cannot be read, and with
    // ERROR_FILE_TOO_LARGE, before it is read, when it holds more than
    // `maximumBytes`.
    bool Load(const std::string& hostPath, uint64_t maximumBytes = UINT64_MAX);
    // Writes the document to a temporary file beside `hostPath` and renames
    // it into place. False with the Win32 error set on failure.
    bool Save(const std::string& hostPath) const;

    // The value of `key` in `section`, as read; none when either is absent.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    // The keys of `section` with their values as read, in file order (a key
    // may come twice: the first counts for Value).
    std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;
    void SetValue(std::string_view section, std::string_view key, std::string_view value);
    // SetValue of each entry in order, with the same bytes, in one pass over
    // the document (keys distinct ignoring case).
    void SetValues(std::string_view section, const std::vector<std::pair<std::string, std::string>>& entries);
    void RemoveKey(std::string_view section, std::string_view key);
    void RemoveSection(std::string_view section);

    std::string Bytes() const;

private:
    struct SLine {
        std::string text;   // without its ending
        std::string ending; // "\r\n", "\n", "\r" or empty for a last line without one
    };
    // Where a section's lines lie: [header, end).
    struct SSection {
        size_t header = 0;
        size_t end = 0;
    };

    std::optional<SSection> FindSection(std::string_view name) const;
    std::optional<size_t> FindKey(const SSection& section, std::string_view key) const;
    // Where a new key of the section goes: after its last line that is not
    // blank.
    size_t NewKeyLine(const SSection& section) const;
    void Insert(size_t at, std::string text);

    std::vector<SLine> mLines;
};

} // namespace Qvt::Win32
