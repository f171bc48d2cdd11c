// CQvtCountedString: the driver's builder of registry and file paths. It
// keeps a counted Unicode string (the view the kernel calls take) over a
// growable array of UTF-16 characters; ANSI text is code page 936. The view
// always points into the storage and its length excludes any terminating
// NUL. Each operation answers an error pair; construction keeps its outcome.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "Platform/Kernel/NtTypes.h"
#include "Shared/Common/QvtString.h"

namespace Qvt {

class CQvtCountedString : public CErrorState {
public:
    // The most characters a counted string can hold.
    static constexpr uint32_t kMaxCharacters = 0x7FFF;

    // Empty, with room for 128 characters.
    CQvtCountedString();
    explicit CQvtCountedString(const Nt::WCHAR* text);
    explicit CQvtCountedString(const char* ansiText);
    CQvtCountedString(const CQvtCountedString&) = delete;
    CQvtCountedString& operator=(const CQvtCountedString&) = delete;

    // Assigning, appending or prepending the string's own characters does
    // nothing. ANSI forms fail with -99994 and the conversion's status.
    CErrorState Assign(const Nt::UNICODE_STRING& text);
    CErrorState AssignWide(const Nt::WCHAR* text);
    CErrorState AssignAnsi(const char* text);
    CErrorState Append(const Nt::UNICODE_STRING& text);
    CErrorState AppendWide(const Nt::WCHAR* text);
    CErrorState AppendAnsi(const char* text);
    CErrorState Prepend(const Nt::UNICODE_STRING& text);
    CErrorState PrependAnsi(const char* text);

    // The text in code page 936: -99994 with STATUS_UNMAPPABLE_CHARACTER for
    // text the code page cannot hold.
    CErrorState ToAnsi(CString& out) const;

    // Resizes the storage by the array's rule to hold `characters`; the view
    // keeps the first characters that fit. -99998 without memory and
    // {-99994, STATUS_NAME_TOO_LONG} past kMaxCharacters, the string as it was.
    CErrorState Reserve(uint32_t characters);

    // The last character of the view, or 0 when it is empty.
    Nt::WCHAR LastCharacter() const;
    // Shortens the view by a NUL at its end.
    void DropTerminator();

    const Nt::UNICODE_STRING& View() const { return mView; }
    // The view for kernel calls that take the name by pointer.
    Nt::PUNICODE_STRING Counted() { return &mView; }
    uint32_t Length() const { return mView.Length / 2; }

private:
    bool IsOwnStorage(const Nt::UNICODE_STRING& text) const;

    Nt::UNICODE_STRING mView = {0, 0, nullptr};
    CArray<Nt::WCHAR, 0> mStorage;
};

} // namespace Qvt
