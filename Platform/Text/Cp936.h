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

#include "Base/Cp936Bytes.h"
#include "Base/EncodedText.h"
#include "Base/ErrorState.h"

namespace Qvt::Text {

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

// The same strict conversions between the typed texts: where a path or a
// user's text crosses from one encoding to the other.
CErrorState ToUtf8(const CCp936Text& cp936, CUtf8Text& utf8);
CErrorState ToCp936(const CUtf8Text& utf8, CCp936Text& cp936);

} // namespace Qvt::Text
