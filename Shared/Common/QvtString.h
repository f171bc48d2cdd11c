// CString: the system's heap text. It holds a NUL-terminated single-byte or
// GBK text (lengths count bytes) in a CArray<char,0> whose size is a capacity
// and follows the array's resize rule. Like every fallible object it keeps
// the outcome of its construction, or of its last assignment, in its pair.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"

namespace Qvt {

class CString : public CErrorState {
public:
    using QvtRelocatable = CString;

    // An empty text in a 128-character buffer; out of memory stays in the
    // pair (-99998) and the string is empty.
    CString();
    // As the default constructor, then SetText; the pair is SetText's outcome.
    explicit CString(const char* text);
    // SetText, keeping the outcome in the pair.
    CString& operator=(const char* text);

    // Resizes the buffer to strlen(text) + 1 by the array's rule and copies
    // the text with its NUL. The string's own buffer is a no-op; a text
    // elsewhere inside the buffer works too. Out of memory: -99998 and the
    // old text stays.
    CErrorState SetText(const char* text);

    // The text; a string whose buffer could not be made reads as empty.
    const char* Text() const { return mBuffer.Size() != 0 ? mBuffer.Data() : ""; }
    uint32_t Length() const;
    // Empties the text and keeps the buffer.
    void Clear();

    // The buffer's size in characters (a capacity, at least Length() + 1).
    uint32_t Capacity() const { return mBuffer.Size(); }

private:
    CArray<char, 0> mBuffer;
};

} // namespace Qvt
