// CQvtMapperFacade: the driver singleton over the buffer mapper, which locks
// the buffers that control requests name and maps them into system space.
// Kernel memory (a request's system buffer) is locked with KernelMode; the
// sender's buffers, named by QvtUserPtr32 tokens, with UserMode, so that a
// token or length the sender's request does not back fails with -99977.
#pragma once

#include <cstdint>

#include "Platform/Kernel/NtTypes.h"
#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "QvtDriver/QvtDriverNT/Facade.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {

// One locked range; the build's mapper defines it.
struct QvtLockHandle;

class CQvtBufferMapper : public CQvtDriverComponent {
public:
    // Locks `length` bytes at `address` for modify access and maps them:
    // -99998 without memory for the handle, -99977 when the range cannot be
    // described, locked or mapped; nothing stays locked then.
    virtual CErrorState LockBuffer(Nt::PVOID address, uint32_t length, Nt::KPROCESSOR_MODE mode,
                                   QvtLockHandle** handle, uint8_t** mapped) = 0;
    virtual CErrorState UnlockBuffer(QvtLockHandle* handle) = 0;
};

class CQvtMapperFacade : public CQvtFacade<CQvtBufferMapper, &CQvtPlatformFactory::CreateBufferMapper>,
                         public CQvtSingleton<CQvtMapperFacade> {
public:
    CErrorState LockBuffer(Nt::PVOID address, uint32_t length, Nt::KPROCESSOR_MODE mode, QvtLockHandle** handle,
                           uint8_t** mapped)
    {
        return mInner->LockBuffer(address, length, mode, handle, mapped);
    }
    CErrorState UnlockBuffer(QvtLockHandle* handle) { return mInner->UnlockBuffer(handle); }

    // A buffer of the sender's; the null token fails like any unknown one.
    CErrorState LockUserBuffer(QvtUserPtr32 pointer, uint32_t length, QvtLockHandle** handle, uint8_t** mapped);
    // Zeroes the locked range (a key's copy) before it unlocks it.
    CErrorState UnlockWiped(QvtLockHandle* handle, uint8_t* mapped, uint32_t length);
};

} // namespace Qvt
