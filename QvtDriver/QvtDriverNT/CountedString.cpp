/*
 * Builds counted UTF-16 strings over a growable character array. Every growing operation first
 * calls Reserve, which resizes the array and re-points the view at it, and then lets an Rtl
 * routine copy, append or convert into the view. Text that lies inside the string's own storage is
 * ignored, since a resize could move it mid-copy. Prepend saves the current text in a temporary,
 * writes the new text, then appends the saved copy. ANSI text is converted through a temporary
 * string or sized by the Rtlx size routines before conversion.
 */
#include "QvtDriver/QvtDriverNT/CountedString.h"

#include <cstring>

#include "Platform/Kernel/RtlString.h"

namespace Qvt {
namespace {

// 128 characters, so the view starts with MaximumLength 256 bytes.
constexpr uint32_t kInitialCharacters = 128;
constexpr CErrorState kTooLong{eQvtError_StringOperation, static_cast<uint32_t>(Nt::STATUS_NAME_TOO_LONG)};

CErrorState StringError(Nt::NTSTATUS status)
{
    return CErrorState(eQvtError_StringOperation, static_cast<uint32_t>(status));
}

} // namespace

CQvtCountedString::CQvtCountedString()
{
    KeepFirstError(Reserve(kInitialCharacters));
}

CQvtCountedString::CQvtCountedString(const Nt::WCHAR* text) : CQvtCountedString()
{
    if (IsntError())
        SetErrorState(AssignWide(text));
}

CQvtCountedString::CQvtCountedString(const char* ansiText) : CQvtCountedString()
{
    if (IsntError())
        SetErrorState(AssignAnsi(ansiText));
}

// Data() is a WCHAR pointer, so the range Data()..Data()+Size() is measured in characters,
// matching the storage's size.
bool CQvtCountedString::IsOwnStorage(const Nt::UNICODE_STRING& text) const
{
    return text.Buffer != nullptr && mStorage.Size() != 0 && text.Buffer >= mStorage.Data() &&
           text.Buffer < mStorage.Data() + mStorage.Size();
}

CErrorState CQvtCountedString::Reserve(uint32_t characters)
{
    if (characters > kMaxCharacters)
        return kTooLong;
    if (CErrorState error = mStorage.SetSize(characters); error.IsError())
        return error;
    // characters is at most 0x7FFF here, so the byte count is at most 0xFFFE and fits the 16-bit
    // MaximumLength, e.g. 128 gives 256.
    const auto maximum = static_cast<Nt::USHORT>(characters * 2);
    // Resizing may move the array, so the view is re-pointed on every call.
    mView.Buffer = mStorage.Data();
    mView.MaximumLength = maximum;
    // When the storage shrank, the view keeps only the characters that still fit.
    if (mView.Length > maximum)
        mView.Length = maximum;
    return {};
}

CErrorState CQvtCountedString::Assign(const Nt::UNICODE_STRING& text)
{
    if (IsOwnStorage(text))
        return {};
    // Room for exactly the source's characters, e.g. a 10-byte text reserves 5 characters and
    // MaximumLength 10.
    if (CErrorState error = Reserve(text.Length / 2u); error.IsError())
        return error;
    Nt::RtlCopyUnicodeString(&mView, &text);
    return {};
}

CErrorState CQvtCountedString::AssignWide(const Nt::WCHAR* text)
{
    Nt::UNICODE_STRING counted;
    Nt::RtlInitUnicodeString(&counted, text);
    return Assign(counted);
}

CErrorState CQvtCountedString::AssignAnsi(const char* text)
{
    const size_t length = text == nullptr ? 0 : std::strlen(text);
    // ANSI_STRING lengths are 16-bit, so a text of 65535 bytes or more cannot be described.
    if (length >= Nt::MAXUSHORT)
        return kTooLong;
    Nt::ANSI_STRING ansi;
    Nt::RtlInitAnsiString(&ansi, text);
    // The size in bytes of the text in Unicode, its terminating NUL included.
    const Nt::ULONG bytes =
        Nt::NLS_MB_CODE_PAGE_TAG ? Nt::RtlxAnsiStringToUnicodeSize(&ansi) : static_cast<Nt::ULONG>(2 * length + 2);
    // Halving keeps room for the terminator, e.g. 12 bytes reserve 6 characters.
    if (CErrorState error = Reserve(bytes / 2); error.IsError())
        return error;
    // The conversion leaves the view's length without the terminator it writes.
    const Nt::NTSTATUS status = Nt::RtlAnsiStringToUnicodeString(&mView, &ansi, Nt::FALSE);
    return Nt::NT_SUCCESS(status) ? CErrorState() : StringError(status);
}

CErrorState CQvtCountedString::Append(const Nt::UNICODE_STRING& text)
{
    if (IsOwnStorage(text))
        return {};
    // Room for both parts, e.g. a 6-byte view plus a 4-byte text reserves 5 characters; a sum past
    // kMaxCharacters fails with STATUS_NAME_TOO_LONG, leaving the string unchanged.
    if (CErrorState error = Reserve((uint32_t{mView.Length} + text.Length) / 2); error.IsError())
        return error;
    // A NUL counted in the length would otherwise end up between the two parts.
    DropTerminator();
    const Nt::NTSTATUS status = Nt::RtlAppendUnicodeStringToString(&mView, &text);
    return Nt::NT_SUCCESS(status) ? CErrorState() : StringError(status);
}

CErrorState CQvtCountedString::AppendWide(const Nt::WCHAR* text)
{
    Nt::UNICODE_STRING counted;
    Nt::RtlInitUnicodeString(&counted, text);
    return Append(counted);
}

CErrorState CQvtCountedString::AppendAnsi(const char* text)
{
    CQvtCountedString counted(text);
    if (counted.IsError())
        return counted.ErrorState();
    return Append(counted.View());
}

CErrorState CQvtCountedString::Prepend(const Nt::UNICODE_STRING& text)
{
    if (IsOwnStorage(text))
        return {};
    if (CErrorState error = Reserve((uint32_t{mView.Length} + text.Length) / 2); error.IsError())
        return error;
    // Its storage is separate, so appending its view later is not skipped by IsOwnStorage.
    CQvtCountedString current;
    if (CErrorState error = current.IsError() ? current.ErrorState() : current.Assign(mView); error.IsError())
        return error;
    // The new text overwrites the start of the view; the old characters survive only in current.
    Nt::RtlCopyUnicodeString(&mView, &text);
    DropTerminator();
    return Append(current.View());
}

CErrorState CQvtCountedString::PrependAnsi(const char* text)
{
    CQvtCountedString counted(text);
    if (counted.IsError())
        return counted.ErrorState();
    return Prepend(counted.View());
}

CErrorState CQvtCountedString::ToAnsi(CString& out) const
{
    // Sized by the conversion itself: a character of code page 936 takes one
    // or two bytes.
    const Nt::ULONG size = Nt::RtlxUnicodeStringToAnsiSize(&mView);
    CArray<char, 0> buffer;
    if (CErrorState error = buffer.SetSize(size); error.IsError())
        return error;
    // The conversion's size can exceed a 16-bit length, so the maximum is capped at MAXUSHORT.
    Nt::ANSI_STRING ansi{0, static_cast<Nt::USHORT>(size < Nt::MAXUSHORT ? size : Nt::MAXUSHORT), buffer.Data()};
    const Nt::NTSTATUS status = Nt::RtlUnicodeStringToAnsiString(&ansi, &mView, Nt::FALSE);
    if (!Nt::NT_SUCCESS(status))
        return StringError(status);
    return out.SetText(buffer.Data());
}

Nt::WCHAR CQvtCountedString::LastCharacter() const
{
    // Length counts bytes, so the last character sits at index Length/2 - 1, e.g. index 2 for
    // Length 6.
    return mView.Length >= 2 ? mView.Buffer[mView.Length / 2 - 1] : 0;
}

void CQvtCountedString::DropTerminator()
{
    // Only one trailing NUL is removed per call.
    if (mView.Length >= 2 && LastCharacter() == 0)
        mView.Length = static_cast<Nt::USHORT>(mView.Length - 2);
}

} // namespace Qvt
