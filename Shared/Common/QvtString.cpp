/*
 * CString keeps NUL-terminated text in a growable char array. The array starts at 128 bytes, and
 * each SetText resizes it to the text's length plus one. Allocation failures from construction and
 * assignment go into the string's own pair.
 */
#include "Shared/Common/QvtString.h"

#include <cstring>
#include <functional>

#include "Base/QvtAssert.h"

namespace Qvt {
namespace {
constexpr uint32_t kInitialCapacity = 128;
}

CString::CString()
{
    SetErrorState(mBuffer.SetSize(kInitialCapacity));
    if (IsntError())
        mBuffer[0] = '\0';
}

CString::CString(const char* text) : CString()
{
    SetErrorState(SetText(text));
}

CString& CString::operator=(const char* text)
{
    SetErrorState(SetText(text));
    return *this;
}

CErrorState CString::SetText(const char* text)
{
    QVT_ASSERT(text);
    char* buffer = mBuffer.Data();
    // Assigning the string's own text to itself changes nothing.
    if (text == buffer)
        return {};
    const std::size_t length = std::strlen(text);
    // A length whose terminator would not fit in 32 bits is refused as out of memory.
    if (length >= UINT32_MAX)
        return CErrorState(eQvtError_OutOfMemory);
    const uint32_t size = static_cast<uint32_t>(length + 1);

    // A text inside the buffer would go with the old storage when the resize
    // moves it: take a copy first.
    CArray<char, 0> copy;
    // std::less gives a total order over pointers, so comparing a pointer that lies outside the
    // buffer is well defined.
    const bool insideBuffer = std::less_equal<>()(buffer, text) &&
                              std::less<>()(text, buffer + mBuffer.Size());
    if (insideBuffer) {
        if (CErrorState error = copy.SetSize(size); error.IsError())
            return error;
        std::memcpy(copy.Data(), text, size);
        text = copy.Data();
    }

    if (CErrorState error = mBuffer.SetSize(size); error.IsError())
        return error;
    mBuffer[size - 1] = '\0';
    std::memcpy(mBuffer.Data(), text, size);
    return {};
}

uint32_t CString::Length() const
{
    return static_cast<uint32_t>(std::strlen(Text()));
}

void CString::Clear()
{
    // Keeps the buffer's size, so its storage is reused by the next assignment.
    if (mBuffer.Size() != 0)
        mBuffer[0] = '\0';
}

} // namespace Qvt
