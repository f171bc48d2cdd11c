// The run-time library's counted strings. WCHAR is a UTF-16 code unit; the
// ANSI code page is 936 (a multibyte code page), and the conversions refuse
// text that the other side cannot hold: STATUS_UNMAPPABLE_CHARACTER for
// Unicode text with no code page 936 form, STATUS_ILLEGAL_CHARACTER for bytes
// that are no code page 936 text. Without allocation, a destination that
// cannot hold the text and its terminating NUL gives STATUS_BUFFER_OVERFLOW
// and is left as it was.
#pragma once

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

// TRUE: the ANSI code page is a multibyte one.
extern const BOOLEAN NLS_MB_CODE_PAGE_TAG;

// Point the string at a NUL-terminated text (or at nothing for null).
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
void RtlInitAnsiString(PANSI_STRING destination, PCSZ source);

// Copies as much of `source` as fits, and a NUL when there is room; a null
// source empties the destination.
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
// STATUS_BUFFER_TOO_SMALL when the result would not fit.
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);

// The bytes the converted text needs, its terminating NUL included.
ULONG RtlxAnsiStringToUnicodeSize(PCANSI_STRING source);
ULONG RtlxUnicodeStringToAnsiSize(PCUNICODE_STRING source);

// With `allocate`, the destination's buffer comes from paged pool and goes
// back with RtlFreeUnicodeString / RtlFreeAnsiString. A result longer than a
// counted string can hold gives STATUS_INVALID_PARAMETER_2.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source, BOOLEAN allocate);
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate);
void RtlFreeUnicodeString(PUNICODE_STRING text);
void RtlFreeAnsiString(PANSI_STRING text);

// The digits of `value` in base 2, 8, 10 or 16 (0 means 10).
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING text);

// Zero-fills memory in a way the compiler cannot drop.
void RtlSecureZeroMemory(PVOID block, SIZE_T size);

} // namespace Nt
