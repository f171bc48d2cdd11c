// ISO 9660 file identifiers: how a long name (code page 936 bytes) becomes an
// upper-case identifier of at most 31 characters plus ";1", and the order in
// which a directory lists them.
#pragma once

#include <cstddef>
#include <string_view>

namespace Qvt {

// Longest identifier: 31 characters and ";1".
constexpr size_t kIsoIdentifierMax = 33;
// Characters before the version.
constexpr size_t kIsoNameMax = 31;

// An identifier while it is built: NUL-terminated. "." is the single byte
// 0x00 (so its string is empty) and ".." the byte 0x01.
using IsoIdentifierText = char[kIsoIdentifierMax + 1];

// Writes the identifier of `name` (a long name in code page 936 bytes).
// Directories get no dot of their own and no version; files always carry one
// dot and ";1". Returns the characters written (1 for "." and "..").
size_t IsoTranslateName(std::string_view name, bool isDirectory, IsoIdentifierText& identifier);

// The ISO 9660 order of two identifiers that are neither "." nor "..": ";"
// before everything, then ".", then the other bytes as unsigned values; a
// shorter identifier that is a prefix comes first. Identifiers equal up to a
// ";" at the same position are equal (versions are not compared). Returns a
// negative, zero or positive value.
int IsoCompareIdentifiers(const char* a, const char* b);

// The key under which the clash resolution files an identifier: its bytes up
// to the first ";" or its end.
std::string_view IsoIdentifierKey(const char* identifier);

// How a clashing identifier is replaced: base + three suffix characters +
// extension (+ version). The base and extension are cut so that together they
// hold at most 28 characters.
struct IsoClashParts {
    std::string_view base;
    std::string_view extension; // from its "." on; empty without one
};
IsoClashParts IsoSplitForSuffix(const char* identifier);

// The number of three-character suffixes: 000 to ZZZ over 0-9 and A-Z.
constexpr unsigned kIsoSuffixCount = 36 * 36 * 36;

// Writes base + suffix number `index` + extension + version into `out`.
void IsoMakeReplacement(const IsoClashParts& parts, unsigned index, bool isFile, IsoIdentifierText& out);

} // namespace Qvt
