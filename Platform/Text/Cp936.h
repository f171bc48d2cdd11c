// Code page 936 <-> UTF-8. Everything the system stores as ANSI text (control
// files, mount info, data-file records, list files, registry strings, the
// bytes a passphrase becomes) is code page 936; inside the program text is
// UTF-8. These are the only conversions between the two.
//
// The mapping is glibc's "CP936", which is Windows' mapping except where
// Windows maps to the private-use area (the user-defined areas and the byte
// 0xFF): such bytes and code points are refused both ways rather than stored as
// something else. Strict conversions fail with {-99994, 1113} on the first byte
// sequence the other side cannot hold and with {-99980, 206} when the output
// does not fit; nothing is ever cut. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Shared/Common/ErrorState.h"

namespace Qvt::Text {

// A double-byte character is a lead byte followed by a trail byte; every
// other byte is a character of its own.
constexpr bool IsCp936LeadByte(uint8_t b)
{
    return b >= 0x81 && b <= 0xFE;
}

constexpr bool IsCp936TrailByte(uint8_t b)
{
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// The length of the longest prefix of `cp936` that holds at most `maxBytes`
// bytes and ends on a character boundary, for texts that a fixed field must
// cut: the cut never parts a lead byte from its trail byte. Looks at bytes
// only (no conversion), so fixed-size records use it in every build.
constexpr size_t Cp936PrefixLength(std::string_view cp936, size_t maxBytes)
{
    if (cp936.size() <= maxBytes)
        return cp936.size();
    size_t end = 0;
    while (end < maxBytes) {
        const bool pair = IsCp936LeadByte(static_cast<uint8_t>(cp936[end])) &&
                          IsCp936TrailByte(static_cast<uint8_t>(cp936[end + 1]));
        const size_t next = end + (pair ? 2 : 1);
        if (next > maxBytes)
            break;
        end = next;
    }
    return end;
}

// Buffer to buffer, without allocation: fit for passphrases. On success
// `length` is the number of bytes written (no terminating NUL is added); on
// failure it is 0 and whatever had been written is wiped, so the text leaves
// no copy behind.
CErrorState Utf8FromCp936(std::string_view cp936, std::span<char> utf8, size_t& length);
CErrorState Cp936FromUtf8(std::string_view utf8, std::span<char> cp936, size_t& length);

// The same for ordinary text. On failure the output is empty; -99998 when
// memory runs out.
CErrorState Utf8FromCp936(std::string_view cp936, std::string& utf8);
CErrorState Cp936FromUtf8(std::string_view utf8, std::string& cp936);

// Decoding for texts that are only shown, such as names an older writer cut
// inside a character: each undecodable byte becomes U+FFFD, except that a
// well-formed pair with no mapping becomes one U+FFFD. Fails only with -99998.
CErrorState Utf8FromCp936ForDisplay(std::string_view cp936, std::string& utf8);

} // namespace Qvt::Text
