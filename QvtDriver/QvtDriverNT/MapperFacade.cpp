/*
 * Thin helpers over the buffer mapper: a sender's 32-bit token is locked in UserMode, and a locked
 * range can be zeroed before it is unlocked.
 */
#include "QvtDriver/QvtDriverNT/MapperFacade.h"

#include "Base/QvtMemory.h"
#include "Platform/Kernel/UserMemory.h"

namespace Qvt {

CErrorState CQvtMapperFacade::LockUserBuffer(QvtUserPtr32 pointer, uint32_t length, QvtLockHandle** handle,
                                             uint8_t** mapped)
{
    return LockBuffer(Nt::UserAddress(pointer), length, Nt::UserMode, handle, mapped);
}

CErrorState CQvtMapperFacade::UnlockWiped(QvtLockHandle* handle, uint8_t* mapped, uint32_t length)
{
    // A zero length skips the wipe; the lock is released either way.
    if (length != 0)
        WipeMemory(mapped, length);
    return UnlockBuffer(handle);
}

} // namespace Qvt
