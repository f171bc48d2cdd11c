// CSecureString: the holder of passphrases. It never keeps a character in
// plain form: each character is a heap node of its own that stores it XOR a
// mask taken from the millisecond tick count when it was inserted. That keeps
// a passphrase out of a casual memory scan, nothing more. Every node is
// wiped as it is freed; the plain character exists only while it is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "Base/QvtList.h"
#include "Base/QvtMemory.h"

namespace Qvt {

class CSecureString : public CErrorState {
public:
    using LONG = int32_t;

    // One character: mMaskedChar = character XOR mMask.
    class SecureChar : public CListableObject<SecureChar>, public CHeapObject {
    public:
        // Zero-fills the node's whole block before it goes back.
        static void operator delete(void* block, std::size_t size) noexcept;

        unsigned char mMaskedChar = 0;
        unsigned char mMask = 0;
    };

    CSecureString() = default;
    ~CSecureString() { Clear(); }
    CSecureString(const CSecureString&) = delete;
    CSecureString& operator=(const CSecureString&) = delete;

    uint32_t Length() const { return mChars.Count(); }
    // The plain character at index (0 <= index < Length()).
    char GetAt(LONG index) const;
    // Walks index steps from the head; index == Length() yields null.
    SecureChar* GetCharNode(LONG index);
    const SecureChar* GetCharNode(LONG index) const;

    // Inserts ch under a fresh mask: at the head for index -1, otherwise
    // after the node at index. Out of memory: -99998.
    CErrorState InsertChar(LONG index, char ch);
    // The tick count modulo 255: 0 to 254 (0 stores a character unchanged).
    static unsigned char NewMask();

    // Clears, then stores the characters in order, each under a fresh mask.
    // Out of memory: -99998 and an empty string, never a partial one.
    CErrorState AssignText(const char* text);
    // The same with the plain characters of another secure string; assigning
    // the string to itself leaves it as it is.
    CErrorState AssignSecure(const CSecureString& other);

    // The same object, or the same length and the same plain characters.
    bool IsEqual(const CSecureString& other) const;

    // Resizes the array to Length() + 1 (by its rule) and writes the plain
    // characters and a NUL. Out of memory: -99998 and nothing written. The
    // caller releases the array when done; its release zero-fills it.
    CErrorState CopyTo(CArray<char, 0>& array) const;

    // Deletes the character at index (0 <= index < Length()); its node is
    // wiped as it goes.
    void DeleteChar(LONG index);

    // Deletes every character.
    void Clear();

private:
    // A node holding ch under a fresh mask; null when out of memory.
    static SecureChar* NewNode(char ch);
    CErrorState Append(char ch);

    CList<SecureChar> mChars;
};

} // namespace Qvt
