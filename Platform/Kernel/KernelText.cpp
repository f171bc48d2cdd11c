#include "Platform/Kernel/KernelText.h"

#include <new>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/Utf8.h"

namespace Nt::detail {
namespace {

// The code point at `pos` and its length in bytes; 0 for a malformed,
// overlong or surrogate sequence.
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t& c)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(pos);
    if (first < 0x80) {
        c = first;
        return 1;
    }
    size_t length;
    char32_t minimum;
    if ((first & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, c = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, c = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, c = first & 0x07;
    } else {
        return 0;
    }
    if (pos + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (byte(pos + i) & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

bool Utf8FromUtf16(std::u16string_view utf16, std::string& utf8)
{
    utf8.clear();
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        }
        Qvt::Text::AppendUtf8(utf8, c);
    }
    return true;
}

bool Utf16FromUtf8(std::string_view utf8, std::u16string& utf16)
{
    utf16.clear();
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t c;
        const size_t length = DecodeUtf8(utf8, pos, c);
        if (length == 0)
            return false;
        pos += length;
        if (c < 0x10000) {
            utf16 += static_cast<char16_t>(c);
        } else {
            utf16 += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            utf16 += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return true;
}

NTSTATUS AnsiFromUtf16(std::u16string_view utf16, std::string& ansi)
{
    ansi.clear();
    try {
        std::string utf8;
        if (!Utf8FromUtf16(utf16, utf8))
            return STATUS_UNMAPPABLE_CHARACTER;
        const Qvt::CErrorState converted = Qvt::Text::Cp936FromUtf8(utf8, ansi);
        if (converted.ErrorCode() == Qvt::eQvtError_OutOfMemory)
            return STATUS_INSUFFICIENT_RESOURCES;
        return converted.IsError() ? STATUS_UNMAPPABLE_CHARACTER : STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
}

NTSTATUS Utf16FromAnsi(std::string_view ansi, std::u16string& utf16)
{
    utf16.clear();
    try {
        std::string utf8;
        const Qvt::CErrorState converted = Qvt::Text::Utf8FromCp936(ansi, utf8);
        if (converted.ErrorCode() == Qvt::eQvtError_OutOfMemory)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (converted.IsError() || !Utf16FromUtf8(utf8, utf16))
            return STATUS_ILLEGAL_CHARACTER;
        return STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
}

std::u16string_view View(const UNICODE_STRING& text)
{
    return text.Buffer == nullptr ? std::u16string_view() : std::u16string_view(text.Buffer, text.Length / 2);
}

} // namespace Nt::detail
