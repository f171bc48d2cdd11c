// Growable arrays: CArray, whose storage follows one fixed resize rule and is
// overwritten with zeros whenever the array lets it go, and CSecureArray for
// passphrase texts and key material, whose storage is secret memory
// (AllocateSecretMemory) and which also wipes the storage a resize moves
// away from. Storage comes from the allocation pair (QvtMemory.h), so
// running out of memory is -99998 and never an exception. Used alike in user
// mode and in the driver.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "Base/ErrorState.h"
#include "Base/QvtAssert.h"
#include "Base/QvtMemory.h"

namespace Qvt {

// Elements move from one storage to another by their bytes. That is sound for
// trivially copyable types and for classes that hold no pointer into
// themselves; such a class says so with a member that names the class itself:
//     using QvtRelocatable = CQvtFileInfo;
// A derived class inherits its base's name, so it must say it again.
template <typename T>
concept Relocatable =
    std::is_trivially_copyable_v<T> || std::is_same_v<typename T::QvtRelocatable, T>;

// The resize rule: the size that SetSize(count) gives an array of `size`
// elements. An array shrinks only below half its size, and then to half, not
// to count; it grows by at least half its size. Kept in 64 bits, since
// size + half can pass 2^32 - 1.
constexpr uint64_t ArrayResizeTarget(uint32_t size, uint32_t count)
{
    const uint64_t half = size / 2;
    if (count < half)
        return half;
    if (count > size)
        return std::max<uint64_t>(count, size + half);
    return size;
}

// An array of T. It has no length of its own: Size() is the storage's element
// count, and callers keep their own counts where they use fewer. The pair it
// derives from is never set by the array; owners may keep an error there.
// The second argument, 0 or 1, makes a distinct type; for bytes it also
// chooses the storage: CArray<unsigned char, 1> is a pageable buffer (paged
// pool in the driver, for data touched only at passive level) and
// CArray<unsigned char, 0> is not.
template <typename T, int n = 0>
class CArray : public CErrorState {
    static_assert(n == 0 || n == 1);

public:
    using QvtRelocatable = CArray;

    CArray() = default;
    ~CArray() { Release(); }
    CArray(const CArray&) = delete;
    CArray& operator=(const CArray&) = delete;

    // Resizes the storage to ArrayResizeTarget(Size(), count). Kept elements
    // move by their bytes; growth default-constructs only the new tail
    // (bytes and other plain elements stay uninitialised), shrinking destroys
    // only the cut tail. Out of memory: -99998 and the array as it was.
    CErrorState SetSize(uint32_t count);

    // Destroys the elements in ascending order, zero-fills the storage and
    // frees it; the array is then empty. Nothing happens on an empty array.
    void Release();

    uint32_t Size() const { return mSize; }
    T* Data() { return mArray; }
    const T* Data() const { return mArray; }
    // No bounds check.
    T& operator[](uint32_t index) { return mArray[index]; }
    const T& operator[](uint32_t index) const { return mArray[index]; }

protected:
    // For CSecureArray: storage from secret memory, also wiped when a
    // resize moves away from it.
    explicit CArray(bool secret) : mSecret(secret) {}

private:
    static constexpr bool kPageable = n == 1 && std::is_same_v<T, unsigned char>;

    static std::size_t Bytes(uint32_t count) { return std::size_t{count} * sizeof(T); }
    void* Allocate(std::size_t bytes) const
    {
        return mSecret ? AllocateSecretMemory(bytes) : kPageable ? AllocatePageableMemory(bytes) : AllocateMemory(bytes);
    }
    void Free(void* block, std::size_t bytes) const
    {
        if (mSecret)
            FreeSecretMemory(block, bytes);
        else
            FreeMemory(block, bytes);
    }

    T* mArray = nullptr;
    uint32_t mSize = 0;
    bool mSecret = false;
};

// An array for secrets: in secret memory, zero-filled when released, like
// every array, and also when a resize moves the elements to new storage.
template <typename T, int n = 0>
class CSecureArray : public CArray<T, n> {
public:
    using QvtRelocatable = CSecureArray;

    CSecureArray() : CArray<T, n>(true) {}
};

template <typename T, int n>
CErrorState CArray<T, n>::SetSize(uint32_t count)
{
    static_assert(Relocatable<T>,
                  "array elements move by their bytes; a class without pointers into itself "
                  "declares `using QvtRelocatable = ItsName;`");
    static_assert(alignof(T) <= alignof(std::max_align_t));

    const uint64_t target = ArrayResizeTarget(mSize, count);
    if (target == mSize)
        return {};
    if (target > UINT32_MAX || target > SIZE_MAX / sizeof(T))
        return CErrorState(eQvtError_OutOfMemory);
    const uint32_t newSize = static_cast<uint32_t>(target);
    const bool growing = newSize > mSize;
    if (!growing)
        QVT_ASSERT(NULL != mArray);

    T* storage = static_cast<T*>(Allocate(Bytes(newSize)));
    if (storage == nullptr)
        return CErrorState(eQvtError_OutOfMemory);

    const uint32_t kept = growing ? mSize : newSize;
    if (kept != 0)
        std::memcpy(static_cast<void*>(storage), static_cast<const void*>(mArray), Bytes(kept));
    if (!growing)
        std::destroy(mArray + newSize, mArray + mSize);
    if (mSecret)
        WipeMemory(mArray, Bytes(mSize));
    Free(mArray, Bytes(mSize));
    if (growing)
        std::uninitialized_default_construct(storage + mSize, storage + newSize);

    mArray = storage;
    mSize = newSize;
    return {};
}

template <typename T, int n>
void CArray<T, n>::Release()
{
    if (mArray == nullptr)
        return;
    std::destroy(mArray, mArray + mSize);
    WipeMemory(mArray, Bytes(mSize));
    Free(mArray, Bytes(mSize));
    mArray = nullptr;
    mSize = 0;
}

} // namespace Qvt
