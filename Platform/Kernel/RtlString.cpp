/*
 * Implements the counted strings, whose Length and MaximumLength count bytes and need not include
 * a NUL. The init functions only point at the caller's text, and copy and append stay within the
 * destination's MaximumLength. The conversions first build the text in a std string through detail
 * helpers, then either allocate a paged-pool buffer tagged "RtlS" or reuse the caller's buffer via
 * PrepareDestination. Buffers made here go back through RtlFreeUnicodeString or RtlFreeAnsiString,
 * which free them under the same tag.
 */
#include "Platform/Kernel/RtlString.h"

#include <cstring>
#include <string>

#include "Platform/Kernel/KernelText.h"
#include "Platform/Kernel/Pool.h"

namespace Nt {
namespace {

constexpr ULONG kStringTag = PoolTag("RtlS");

std::string_view View(const ANSI_STRING& text)
{
    // A null Buffer reads as empty whatever Length says.
    return text.Buffer == nullptr ? std::string_view() : std::string_view(text.Buffer, text.Length);
}

// Gives the destination room for `bytes` and a terminating unit, from paged
// pool or from its own buffer.
template <class String>
NTSTATUS PrepareDestination(String* destination, ULONG bytes, ULONG unit, BOOLEAN allocate)
{
    // With allocation the buffer is exactly the text plus one unit. The callers have already
    // checked that this fits in a USHORT, so the cast below keeps the size. On any failure the
    // destination is left untouched.
    if (allocate) {
        const ULONG size = bytes + unit;
        void* buffer = ExAllocatePoolWithTag(PagedPool, size, kStringTag);
        if (buffer == nullptr)
            return STATUS_NO_MEMORY;
        destination->Buffer = static_cast<decltype(destination->Buffer)>(buffer);
        destination->MaximumLength = static_cast<USHORT>(size);
    } else if (bytes >= destination->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    return STATUS_SUCCESS;
}

} // namespace

const BOOLEAN NLS_MB_CODE_PAGE_TAG = TRUE;

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source)
{
    const size_t length = source == nullptr ? 0 : std::char_traits<WCHAR>::length(source);
    // The longest text whose terminating NUL still fits a counted string.
    const size_t bytes = length * 2 < MAXUSHORT - 3 ? length * 2 : MAXUSHORT - 3;
    destination->Buffer = const_cast<PWSTR>(source);
    destination->Length = static_cast<USHORT>(bytes);
    destination->MaximumLength = static_cast<USHORT>(source == nullptr ? 0 : bytes + 2);
}

void RtlInitAnsiString(PANSI_STRING destination, PCSZ source)
{
    const size_t length = source == nullptr ? 0 : std::strlen(source);
    // Up to 65534 bytes of text, so that MaximumLength (bytes + 1) stays at or under 65535.
    const size_t bytes = length < MAXUSHORT - 1 ? length : MAXUSHORT - 1;
    destination->Buffer = const_cast<PCHAR>(source);
    destination->Length = static_cast<USHORT>(bytes);
    destination->MaximumLength = static_cast<USHORT>(source == nullptr ? 0 : bytes + 1);
}

void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    if (source == nullptr || source->Buffer == nullptr) {
        destination->Length = 0;
        return;
    }
    // The smaller of the two lengths, rounded down to whole units: a Length of 10 copied into a
    // MaximumLength of 7 copies 6 bytes. memmove allows the two to overlap.
    const USHORT bytes = (source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength) & ~1;
    std::memmove(destination->Buffer, source->Buffer, bytes);
    destination->Length = bytes;
    if (bytes + 2 <= destination->MaximumLength)
        destination->Buffer[bytes / 2] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    // An odd trailing byte is dropped, and an empty source succeeds without touching the
    // destination.
    const ULONG bytes = source->Length & ~1u;
    if (bytes == 0)
        return STATUS_SUCCESS;
    // Summed as ULONG so that two USHORT lengths cannot wrap.
    if (ULONG{destination->Length} + bytes > destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    // Buffer points to WCHAR, so the end of the text is at unit Length / 2.
    std::memmove(destination->Buffer + destination->Length / 2, source->Buffer, bytes);
    destination->Length = static_cast<USHORT>(destination->Length + bytes);
    if (ULONG{destination->Length} + 2 <= destination->MaximumLength)
        destination->Buffer[destination->Length / 2] = 0;
    return STATUS_SUCCESS;
}

// Goes through RtlInitUnicodeString, so a source longer than 32766 units is cut to that before
// appending.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source)
{
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, source);
    return RtlAppendUnicodeStringToString(destination, &text);
}

ULONG RtlxAnsiStringToUnicodeSize(PCANSI_STRING source)
{
    // In code page 936 a lead byte and the byte after it make one character.
    const std::string_view text = View(*source);
    // Example: 'a' followed by 0x81 0x40 counts as two characters, giving (2 + 1) * 2 = 6 bytes. A
    // lead byte at the very end counts as one character.
    ULONG characters = 0;
    for (size_t i = 0; i < text.size(); ++i, ++characters) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x81 && byte <= 0xFE && i + 1 < text.size())
            ++i;
    }
    return (characters + 1) * 2;
}

ULONG RtlxUnicodeStringToAnsiSize(PCUNICODE_STRING source)
{
    std::string ansi;
    // The size comes from actually converting the text.
    if (detail::AnsiFromUtf16(detail::View(*source), ansi) == STATUS_SUCCESS)
        return static_cast<ULONG>(ansi.size() + 1);
    // Text the code page cannot hold: at most two bytes a unit.
    return ULONG{source->Length} + 1;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source, BOOLEAN allocate)
{
    std::u16string text;
    if (const NTSTATUS status = detail::Utf16FromAnsi(View(*source), text); !NT_SUCCESS(status))
        return status;
    const size_t bytes = text.size() * 2;
    // The widest text accepted is 32766 units: 65532 + 2 fits, while 32767 units gives 65536 and
    // is refused.
    if (bytes + 2 > MAXUSHORT)
        return STATUS_INVALID_PARAMETER_2;
    if (const NTSTATUS status = PrepareDestination(destination, static_cast<ULONG>(bytes), 2, allocate);
        !NT_SUCCESS(status))
        return status;
    std::memcpy(destination->Buffer, text.data(), bytes);
    // The NUL goes at unit text.size(), which is the unit PrepareDestination left room for.
    destination->Buffer[text.size()] = 0;
    destination->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate)
{
    std::string text;
    if (const NTSTATUS status = detail::AnsiFromUtf16(detail::View(*source), text); !NT_SUCCESS(status))
        return status;
    // Up to 65534 bytes of text, so that text plus NUL fits in a USHORT MaximumLength.
    if (text.size() + 1 > MAXUSHORT)
        return STATUS_INVALID_PARAMETER_2;
    if (const NTSTATUS status = PrepareDestination(destination, static_cast<ULONG>(text.size()), 1, allocate);
        !NT_SUCCESS(status))
        return status;
    std::memcpy(destination->Buffer, text.data(), text.size());
    destination->Buffer[text.size()] = 0;
    destination->Length = static_cast<USHORT>(text.size());
    return STATUS_SUCCESS;
}

void RtlFreeUnicodeString(PUNICODE_STRING text)
{
    // Freed under kStringTag, so a buffer not made by these conversions stops the kernel.
    // Resetting to empty makes a second call do nothing.
    if (text->Buffer != nullptr)
        ExFreePoolWithTag(text->Buffer, kStringTag);
    *text = {};
}

void RtlFreeAnsiString(PANSI_STRING text)
{
    if (text->Buffer != nullptr)
        ExFreePoolWithTag(text->Buffer, kStringTag);
    *text = {};
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING text)
{
    // Base 0 is taken as 10.
    if (base == 0)
        base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16)
        return STATUS_INVALID_PARAMETER;
    // A ULONG written in base 2 has at most 32 digits, which leaves one spare slot.
    WCHAR digits[33];
    size_t count = 0;
    // do-while, so a value of 0 still writes the digit 0.
    do {
        const ULONG digit = value % base;
        digits[count++] = static_cast<WCHAR>(digit < 10 ? u'0' + digit : u'A' + digit - 10);
        value /= base;
    } while (value != 0);
    const size_t bytes = count * 2;
    if (bytes >= text->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    // Digits come out lowest first and are reversed here: 255 in base 16 gives F and F, 4 bytes.
    for (size_t i = 0; i < count; ++i)
        text->Buffer[i] = digits[count - 1 - i];
    text->Buffer[count] = 0;
    text->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

void RtlSecureZeroMemory(PVOID block, SIZE_T size)
{
    if (size == 0)
        return;
    std::memset(block, 0, size);
    // The stores must stay even when the block is freed right after.
    asm volatile("" : : "r"(block) : "memory");
}

} // namespace Nt
