/*
 * Allocates, measures and frees BSTRs. Each is one malloc block: a 32-bit byte count, then the
 * UTF-16 units, then a terminating zero unit. A BSTR points at the first unit, so Prefix steps
 * back to the count. Freeing zeroes the units first.
 */
#include "Platform/Com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>


namespace Qvt::Win32 {
namespace {

uint32_t* Prefix(BSTR text)
{
    return reinterpret_cast<uint32_t*>(text) - 1;
}

} // namespace

BSTR SysAllocStringLen(LPCOLESTR text, UINT length)
{
    // The limit keeps the byte count, with room for the prefix and terminator, inside 32 bits; a
    // longer length yields null.
    if (length > (std::numeric_limits<uint32_t>::max() - 8) / sizeof(OLECHAR))
        return nullptr;
    const size_t bytes = size_t{length} * sizeof(OLECHAR);
    auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    // The prefix counts bytes, not units; SysStringLen divides by the unit size.
    block[0] = static_cast<uint32_t>(bytes);
    BSTR units = reinterpret_cast<BSTR>(block + 1);
    // A null `text` gives `length` zero units, not a null BSTR.
    if (text)
        std::memcpy(units, text, bytes);
    else
        std::memset(units, 0, bytes);
    // The terminator is not counted in the prefix.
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
    // Exactly the counted units are cleared; the terminator is already zero.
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
    // Resetting to the held pointer must not free it, or the wrapper would keep a freed string.
    if (mText != text)
        Win32::SysFreeString(mText);
    mText = text;
}

BSTR AllocBstrFromUtf8(std::string_view utf8)
{
    std::u16string utf16;
    // UTF-8 that cannot be converted gives a null BSTR rather than a partial one.
    if (!Utf16FromUtf8(utf8, utf16))
        return nullptr;
    return Win32::SysAllocStringLen(utf16.data(), static_cast<Win32::UINT>(utf16.size()));
}

} // namespace Qvt::Com
