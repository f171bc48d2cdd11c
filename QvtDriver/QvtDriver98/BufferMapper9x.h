// CQvtBufferMapper9x: the Windows 9x build's buffer mapper. A caller's
// buffer is made reachable from every memory context by locking the pages
// it touches and mapping them globally (_LinPageLock); the record keeps the
// caller's address, the mapped address and the length until the unlock.
#pragma once

#include <cstdint>

#include "Base/QvtMemory.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"

namespace Qvt {

struct QvtLockHandle : CHeapObject {
    Nt::PVOID address;
    uint8_t* mapped;
    uint32_t length;
};

class CQvtBufferMapper9x : public CQvtBufferMapper {
public:
    // The 4096-byte pages that `length` bytes at `address` touch (1 or more).
    static uint32_t PagesTouched(uintptr_t address, uint32_t length);

    // A buffer of the system's or of the sender's alike: the pages it
    // touches, locked and mapped (-99977 when they cannot be). A buffer of
    // no bytes locks nothing and is its own mapping.
    CErrorState LockBuffer(Nt::PVOID address, uint32_t length, Nt::KPROCESSOR_MODE mode, QvtLockHandle** handle,
                           uint8_t** mapped) override;
    // -99977 when the pages cannot be unlocked; the record goes in any case.
    CErrorState UnlockBuffer(QvtLockHandle* handle) override;
};

} // namespace Qvt
