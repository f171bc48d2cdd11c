// Inside the stand-in: the text conversions behind the Rtl string calls, the
// Zw object names and the registry's strings. Kernel text is UTF-16; the
// registry stand-in and the host's paths are UTF-8; ANSI text is code page
// 936, converted through Platform/Text, which refuses what the other side
// cannot hold rather than storing something else.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Text/Utf16.h"

namespace Nt::detail {

// False for an unpaired surrogate, for text that is not UTF-8.
using Qvt::Text::Utf8FromUtf16;
using Qvt::Text::Utf16FromUtf8;

// STATUS_UNMAPPABLE_CHARACTER for text code page 936 cannot hold.
NTSTATUS AnsiFromUtf16(std::u16string_view utf16, std::string& ansi);
// STATUS_ILLEGAL_CHARACTER for bytes that are no code page 936 text.
NTSTATUS Utf16FromAnsi(std::string_view ansi, std::u16string& utf16);

std::u16string_view View(const UNICODE_STRING& text);

} // namespace Nt::detail
