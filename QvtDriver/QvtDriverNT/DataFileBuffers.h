// The buffers the driver moves data-file sectors through, for a build whose
// file system must know them: the Windows 9x build lets the driver's own
// transfers through as the memory manager's. A data file registers its
// bounce buffer while it is open and the caller's buffer for one read or
// write. The NT build names no registry, and nothing is registered.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"

namespace Qvt {

class CQvtDataFileBuffers {
public:
    // The registry in force; null when the build has none.
    static CQvtDataFileBuffers* Instance() { return sInstance; }

    // -99998 when the registry cannot grow.
    virtual CErrorState RegisterBuffer(const void* address, uint32_t length) = 0;
    // The newest registration of `address` goes; -99975 when there is none.
    virtual CErrorState UnregisterBuffer(const void* address) = 0;

    // A buffer registered for the life of the object (when a registry is in
    // force): the outcome of the registration is its error.
    class CScope {
    public:
        CScope(const void* address, uint32_t length)
            : mAddress(address), mRegistry(Instance())
        {
            if (mRegistry != nullptr) {
                mError = mRegistry->RegisterBuffer(address, length);
                if (mError.IsError())
                    mRegistry = nullptr;
            }
        }
        ~CScope()
        {
            if (mRegistry != nullptr)
                IgnoreError(mRegistry->UnregisterBuffer(mAddress), "a scope's end has nobody to tell");
        }
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;

        const CErrorState& Error() const { return mError; }

    private:
        const void* mAddress;
        CQvtDataFileBuffers* mRegistry;
        CErrorState mError;
    };

protected:
    static void SetInstance(CQvtDataFileBuffers* registry) { sInstance = registry; }
    ~CQvtDataFileBuffers() = default;

private:
    static inline CQvtDataFileBuffers* sInstance = nullptr;
};

} // namespace Qvt
