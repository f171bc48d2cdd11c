// Texts that carry their encoding in their type. The system's texts live in
// two encodings: code page 936 (what it stores, what the Windows-form calls
// take) and UTF-8 (Linux paths, the forms, the image database). A path or a
// user's text handed across an interface in the wrong one reads as another
// name, so the interfaces that carry them take one of these types: a text
// changes type only through the conversions of Platform/Text/Cp936.h, and
// the compiler refuses the rest.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <utility>

namespace Qvt {

template <typename Encoding>
class CEncodedText {
public:
    CEncodedText() = default;
    // `bytes` must already be in this encoding: the caller says so by naming
    // the type.
    explicit CEncodedText(std::string bytes) : mBytes(std::move(bytes)) {}

    const std::string& Bytes() const { return mBytes; }
    std::string_view View() const { return mBytes; }
    const char* CStr() const { return mBytes.c_str(); }
    bool Empty() const { return mBytes.empty(); }

    friend bool operator==(const CEncodedText&, const CEncodedText&) = default;
    friend auto operator<=>(const CEncodedText&, const CEncodedText&) = default;

private:
    std::string mBytes;
};

struct SCp936Encoding;
struct SUtf8Encoding;

// Code page 936 bytes, as the system stores them.
using CCp936Text = CEncodedText<SCp936Encoding>;
// UTF-8 bytes, as Linux, Qt and the image database take them.
using CUtf8Text = CEncodedText<SUtf8Encoding>;

} // namespace Qvt
