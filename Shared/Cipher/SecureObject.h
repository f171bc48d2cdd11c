// A heap object for secrets (a key buffer, a hashing state, a digest) whose
// storage is secret memory (QvtMemory.h), overwritten with zeros when it is
// released. Construction cannot
// fail by exception: when memory runs out the object keeps -99998 and holds
// nothing, and the caller tests it before use.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "Base/QvtAssert.h"

namespace Qvt {

template <class T>
class CSecureObject : public CErrorState {
    static_assert(!std::is_array_v<T>, "wrap an array in a struct, as Crypto::SymmetricKey does");
    static_assert(alignof(T) <= alignof(std::max_align_t));

public:
    // Default-initialises a T in new storage: a class runs its constructor,
    // plain bytes are left as they are.
    CSecureObject()
    {
        const CErrorState error = mStorage.SetSize(sizeof(T));
        if (error.IsError()) {
            SetErrorState(error);
            return;
        }
        mObject = ::new (static_cast<void*>(mStorage.Data())) T;
    }
    ~CSecureObject()
    {
        if (mObject != nullptr)
            mObject->~T();
        mObject = nullptr;
        mStorage.Release();
    }
    CSecureObject(const CSecureObject&) = delete;
    CSecureObject& operator=(const CSecureObject&) = delete;

    // Null when construction failed.
    T* Get() const { return mObject; }
    T* operator->() const
    {
        QVT_ASSERT(mObject);
        return mObject;
    }
    T& operator*() const { return *operator->(); }

private:
    CSecureArray<unsigned char, 0> mStorage;
    T* mObject = nullptr;
};

} // namespace Qvt
