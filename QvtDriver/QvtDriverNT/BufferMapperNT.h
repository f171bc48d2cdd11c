// CQvtBufferMapperNT: the NT build's buffer mapper. A lock is an MDL over
// the range, its pages locked for modify access and mapped into system
// space; the handle keeps the MDL until the range is unlocked.
#pragma once

#include "Base/QvtMemory.h"
#include "Platform/Kernel/UserMemory.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"

namespace Qvt {

struct QvtLockHandle : CHeapObject {
    Nt::PVOID address;
    uint8_t* mapped;
    uint32_t length;
    Nt::PMDL mdl;
};

class CQvtBufferMapperNT : public CQvtBufferMapper {
public:
    CErrorState LockBuffer(Nt::PVOID address, uint32_t length, Nt::KPROCESSOR_MODE mode, QvtLockHandle** handle,
                           uint8_t** mapped) override;
    CErrorState UnlockBuffer(QvtLockHandle* handle) override;
};

} // namespace Qvt
