/*
 * Converts between the kernel's UTF-16 text and code page 936 ANSI text by way of UTF-8, turning
 * each failure into an NT status, and views a counted UNICODE_STRING as a string_view. Both
 * conversions clear their output first, so after any call it holds none of its earlier contents.
 */
#include "Platform/Kernel/KernelText.h"

#include <new>

#include "Platform/Text/Cp936.h"

namespace Nt::detail {

NTSTATUS AnsiFromUtf16(std::u16string_view utf16, std::string& ansi)
{
    ansi.clear();
    try {
        std::string utf8;
        // Going through UTF-8 means an unpaired surrogate fails here, before code page 936 is
        // consulted.
        if (!Utf8FromUtf16(utf16, utf8))
            return STATUS_UNMAPPABLE_CHARACTER;
        const Qvt::CErrorState converted = Qvt::Text::Cp936FromUtf8(utf8, ansi);
        // Only the converter's out-of-memory error counts as a resource shortage; any other error
        // means a character code page 936 cannot hold.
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
    // Length counts bytes, so it is halved for char16_t units: a Length of 10 gives a 5-unit view.
    return text.Buffer == nullptr ? std::u16string_view() : std::u16string_view(text.Buffer, text.Length / 2);
}

} // namespace Nt::detail
