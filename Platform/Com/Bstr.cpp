#include "Platform/Com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "Platform/Text/Utf8.h"

namespace Qvt::Win32 {
namespace {

uint32_t* Prefix(BSTR text)
{
    return reinterpret_cast<uint32_t*>(text) - 1;
}

} // namespace

BSTR SysAllocStringLen(LPCOLESTR text, UINT length)
{
    if (length > (std::numeric_limits<uint32_t>::max() - 8) / sizeof(OLECHAR))
        return nullptr;
    const size_t bytes = size_t{length} * sizeof(OLECHAR);
    auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    block[0] = static_cast<uint32_t>(bytes);
    BSTR units = reinterpret_cast<BSTR>(block + 1);
    if (text)
        std::memcpy(units, text, bytes);
    else
        std::memset(units, 0, bytes);
    units[length] = 0;
    return units;
}

BSTR SysAllocString(LPCOLESTR text)
{
    if (!text)
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<OLECHAR>::length(text)));
}

void SysFreeString(BSTR text)
{
    if (!text)
        return;
    uint32_t* block = Prefix(text);
    // Texts carry passphrases now and then: none stays in freed memory.
    volatile OLECHAR* units = text;
    for (uint32_t i = 0; i < block[0] / sizeof(OLECHAR); ++i)
        units[i] = 0;
    std::free(block);
}

UINT SysStringLen(BSTR text)
{
    return text ? *Prefix(text) / sizeof(OLECHAR) : 0;
}

UINT SysStringByteLen(BSTR text)
{
    return text ? *Prefix(text) : 0;
}

} // namespace Qvt::Win32

namespace Qvt::Com {

void CBstr::Reset(BSTR text)
{
    if (mText != text)
        Win32::SysFreeString(mText);
    mText = text;
}

bool Utf16FromUtf8(std::string_view utf8, std::u16string& utf16)
{
    utf16.clear();
    utf16.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        const Text::SUtf8Char c = Text::DecodeUtf8(utf8, pos);
        if (c.length == 0)
            return false;
        pos += c.length;
        if (c.codePoint < 0x10000) {
            utf16 += static_cast<char16_t>(c.codePoint);
        } else {
            const char32_t v = c.codePoint - 0x10000;
            utf16 += static_cast<char16_t>(0xD800 + (v >> 10));
            utf16 += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
    }
    return true;
}

bool Utf8FromUtf16(std::u16string_view utf16, std::string& utf8)
{
    utf8.clear();
    utf8.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | c >> 6);
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | c >> 12);
            utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | c >> 18);
            utf8 += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

bool IsValidUtf16(std::u16string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

BSTR AllocBstrFromUtf8(std::string_view utf8)
{
    std::u16string utf16;
    if (!Utf16FromUtf8(utf8, utf16))
        return nullptr;
    return Win32::SysAllocStringLen(utf16.data(), static_cast<Win32::UINT>(utf16.size()));
}

} // namespace Qvt::Com
