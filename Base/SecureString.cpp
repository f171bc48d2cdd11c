/*
 * Keeps each character of a CSecureString as a list node of its own that holds the character XOR a
 * mask, and unmasks it only inside the method reading it. New characters come from NewNode, which
 * draws the mask from NewMask. AssignText and AssignSecure rebuild the list through Append and
 * empty it on any failure. Every removal ends in SecureChar's operator delete, which zero-fills
 * the node, list links included, before FreeMemory.
 */
#include "Base/SecureString.h"

#include <utility>

#include "Base/QvtAssert.h"
#include "Base/TickCount.h"

namespace Qvt {

void CSecureString::SecureChar::operator delete(void* block, std::size_t size) noexcept
{
    WipeMemory(block, size);
    FreeMemory(block, size);
}

char CSecureString::GetAt(LONG index) const
{
    QVT_ASSERT((index >= 0) && (index < static_cast<LONG>(Length())));
    const SecureChar* node = GetCharNode(index);
    // XOR with the same mask undoes the masking: 'A' (0x41) under mask 0x07 is stored as 0x46, and
    // 0x46 ^ 0x07 gives 0x41.
    return static_cast<char>(node->mMaskedChar ^ node->mMask);
}

const CSecureString::SecureChar* CSecureString::GetCharNode(LONG index) const
{
    // Index == Length() is allowed: the walk then steps past the tail, whose Next() is null.
    QVT_ASSERT((index >= 0) && (index <= static_cast<LONG>(Length())));
    const SecureChar* node = mChars.Head();
    for (; index > 0; --index)
        node = node->Next();
    return node;
}

CSecureString::SecureChar* CSecureString::GetCharNode(LONG index)
{
    // Reuses the const walk so it is written once.
    return const_cast<SecureChar*>(std::as_const(*this).GetCharNode(index));
}

unsigned char CSecureString::NewMask()
{
    // A tick count of 1000 gives 1000 % 255 = 235. Characters inserted within the same millisecond
    // share a mask.
    return static_cast<unsigned char>(GetSystemTickCount() % 255);
}

CSecureString::SecureChar* CSecureString::NewNode(char ch)
{
    SecureChar* node = new SecureChar;
    if (node != nullptr) {
        node->mMask = NewMask();
        node->mMaskedChar = static_cast<unsigned char>(ch) ^ node->mMask;
    }
    return node;
}

CErrorState CSecureString::InsertChar(LONG index, char ch)
{
    SecureChar* previous = index == -1 ? nullptr : GetCharNode(index);
    QVT_ASSERT(index == -1 || previous != nullptr);
    SecureChar* node = NewNode(ch);
    // On failure the list is unchanged.
    if (node == nullptr)
        return CErrorState(eQvtError_OutOfMemory, 0);
    if (previous == nullptr)
        mChars.AddHead(node);
    else
        mChars.InsertAfter(previous, node);
    return {};
}

// What InsertChar(Length() - 1, ch) does, without the walk from the head.
CErrorState CSecureString::Append(char ch)
{
    SecureChar* node = NewNode(ch);
    if (node == nullptr)
        return CErrorState(eQvtError_OutOfMemory, 0);
    mChars.AddTail(node);
    return {};
}

CErrorState CSecureString::AssignText(const char* text)
{
    QVT_ASSERT(text);
    Clear();
    for (const char* p = text; *p != '\0'; ++p) {
        if (CErrorState error = Append(*p); error.IsError()) {
            Clear();
            return error;
        }
    }
    return {};
}

CErrorState CSecureString::AssignSecure(const CSecureString& other)
{
    // Without this check, Clear would empty the source before it is read.
    if (&other == this)
        return {};
    Clear();
    for (const SecureChar* node = other.mChars.Head(); node != nullptr; node = node->Next()) {
        // Each copied character gets a fresh mask rather than the other string's.
        if (CErrorState error = Append(static_cast<char>(node->mMaskedChar ^ node->mMask));
            error.IsError()) {
            Clear();
            return error;
        }
    }
    return {};
}

bool CSecureString::IsEqual(const CSecureString& other) const
{
    if (&other == this)
        return true;
    // With equal lengths, b reaches null exactly when a does, so the pairwise walk never runs past
    // other's end.
    if (other.Length() != Length())
        return false;
    const SecureChar* a = mChars.Head();
    const SecureChar* b = other.mChars.Head();
    for (; a != nullptr; a = a->Next(), b = b->Next()) {
        if ((a->mMaskedChar ^ a->mMask) != (b->mMaskedChar ^ b->mMask))
            return false;
    }
    return true;
}

CErrorState CSecureString::CopyTo(CArray<char, 0>& array) const
{
    // If the resize fails, the array is left as SetSize left it and nothing is written. Otherwise
    // i ends at Length(), where the NUL goes.
    if (CErrorState error = array.SetSize(Length() + 1); error.IsError())
        return error;
    uint32_t i = 0;
    for (const SecureChar* node = mChars.Head(); node != nullptr; node = node->Next())
        array[i++] = static_cast<char>(node->mMaskedChar ^ node->mMask);
    array[i] = '\0';
    return {};
}

void CSecureString::DeleteChar(LONG index)
{
    QVT_ASSERT((index >= 0) && (index < static_cast<LONG>(Length())));
    // Remove unlinks the node, and delete wipes it on the way out.
    delete mChars.Remove(GetCharNode(index));
}

void CSecureString::Clear()
{
    while (SecureChar* node = mChars.Head())
        delete mChars.Remove(node);
}

} // namespace Qvt
