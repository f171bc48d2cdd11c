// Joliet names: the UCS-2 big-endian identifiers of the supplementary
// hierarchy, made from the long names (code page 936 bytes), and the order in
// which a Joliet directory lists them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Qvt {

// Whether a code page 936 byte starts a two-byte character.
constexpr bool IsIsoLeadByte(uint8_t b)
{
    return b >= 0x81 && b <= 0xFE;
}

// Longest Joliet identifier, in UTF-16 units.
constexpr size_t kIsoJolietNameMax = 64;

// The Joliet identifier of a long name: its characters in UTF-16, at most 64
// units, high byte first. Writes into `out` and returns the byte count (even,
// at most 128). A name that is not valid code page 936 gives U+003F for each
// byte that forms no character. A ";" becomes "_": Joliet names hold none,
// and readers take one for the start of a version and cut the name there.
size_t IsoJolietIdentifier(std::string_view name, uint8_t (&out)[2 * kIsoJolietNameMax]);

// The byte length of that identifier.
size_t IsoJolietNameBytes(std::string_view name);

// The Joliet order of two long names that are neither "." nor "..": the
// units of their identifiers one by one, the lower unit first; an
// identifier that ends first comes first. Returns a negative, zero or
// positive value; zero when the identifiers are the same.
int IsoJolietCompareNames(std::string_view a, std::string_view b);

// The longest text field of a volume descriptor.
constexpr size_t kIsoLongestTextField = 128;

// Converts a code page 936 text to UCS-2 big-endian inside a field of `size`
// bytes. With a source, it is first copied in (at most `size` bytes); the
// field's text (up to its first NUL) is then decoded and the field rewritten
// with the units, zero-filled, cut at `size` bytes (so an odd field ends
// with half a unit). Bytes that form no character give U+003F.
void IsoToUcs2(uint8_t* buffer, size_t size, const char* source);

} // namespace Qvt
