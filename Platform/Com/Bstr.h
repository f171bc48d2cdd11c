// BSTR, the texts COM calls pass: UTF-16 code units after a 32-bit length
// prefix (in bytes), ending in a 0 unit that the length leaves out. A BSTR
// points at its first unit; null is the empty text.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Com/ComTypes.h"
#include "Platform/Text/Utf16.h"

// Part of the COM runtime library, one per process as the platform's was.
#pragma GCC visibility push(default)

namespace Qvt::Win32 {

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

// A copy of a 0-terminated text; null for null or when memory runs out.
BSTR SysAllocString(LPCOLESTR text);
// A text of `length` units copied from `text` (zeroed when null).
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
// Frees a BSTR after wiping its units, since some carry passphrases. Null
// does nothing.
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

} // namespace Qvt::Win32

namespace Qvt::Com {

using Win32::BSTR;

// A BSTR owned: freed (and wiped) when it goes.
class CBstr {
public:
    CBstr() = default;
    explicit CBstr(BSTR text) : mText(text) {}
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    CBstr(CBstr&& other) noexcept : mText(other.Detach()) {}
    CBstr& operator=(CBstr&& other) noexcept
    {
        Reset(other.Detach());
        return *this;
    }
    ~CBstr() { Reset(); }

    BSTR Get() const { return mText; }
    std::u16string_view View() const { return {mText ? mText : u"", Win32::SysStringLen(mText)}; }
    // The slot of an out argument; the text held is freed first.
    BSTR* Out()
    {
        Reset();
        return &mText;
    }
    BSTR Detach()
    {
        BSTR held = mText;
        mText = nullptr;
        return held;
    }
    void Reset(BSTR text = nullptr);

private:
    BSTR mText = nullptr;
};

// UTF-8 <-> UTF-16 for the texts that cross an interface. A text that is no
// valid UTF-8 (or UTF-16: a lone surrogate) converts to nothing.
using Text::Utf16FromUtf8;
using Text::Utf8FromUtf16;
// Whether every surrogate is paired.
using Text::IsValidUtf16;

// A new BSTR of a UTF-8 text; null when it is not valid UTF-8 or memory ran
// out.
BSTR AllocBstrFromUtf8(std::string_view utf8);

} // namespace Qvt::Com

#pragma GCC visibility pop
