/*
 * Pins a caller's buffer for the NT build. LockBuffer allocates an MDL over the range, probes and
 * locks its pages for modify access in the given processor mode, and maps them into system space.
 * It then returns a heap record holding the MDL as the handle, together with the system address.
 * UnlockBuffer takes that handle and undoes the lock and the MDL before freeing the record.
 */
#include "QvtDriver/QvtDriverNT/BufferMapperNT.h"

namespace Qvt {

CErrorState CQvtBufferMapperNT::LockBuffer(Nt::PVOID address, uint32_t length, Nt::KPROCESSOR_MODE mode,
                                           QvtLockHandle** handle, uint8_t** mapped)
{
    *handle = nullptr;
    *mapped = nullptr;
    auto* record = new QvtLockHandle;
    if (record == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    Nt::PMDL mdl = Nt::IoAllocateMdl(address, length, Nt::FALSE, Nt::FALSE, nullptr);
    if (mdl == nullptr) {
        delete record;
        return CErrorState(eQvtError_MemoryOperation);
    }
    const Nt::NTSTATUS status = Nt::MmProbeAndLockPages(mdl, mode, Nt::IoModifyAccess);
    if (!Nt::NT_SUCCESS(status)) {
        Nt::IoFreeMdl(mdl);
        delete record;
        return CErrorState(eQvtError_MemoryOperation, static_cast<uint32_t>(status));
    }
    // Each failure path releases exactly what was taken so far, in reverse order: the MDL is
    // unlocked before it is freed, and the record is deleted last.
    auto* system = static_cast<uint8_t*>(Nt::MmGetSystemAddressForMdlSafe(mdl, Nt::NormalPagePriority));
    if (system == nullptr) {
        Nt::MmUnlockPages(mdl);
        Nt::IoFreeMdl(mdl);
        delete record;
        return CErrorState(eQvtError_MemoryOperation);
    }
    record->address = address;
    record->mapped = system;
    record->length = length;
    record->mdl = mdl;
    *handle = record;
    *mapped = system;
    return {};
}

CErrorState CQvtBufferMapperNT::UnlockBuffer(QvtLockHandle* handle)
{
    Nt::MmUnlockPages(handle->mdl);
    Nt::IoFreeMdl(handle->mdl);
    delete handle;
    return {};
}

} // namespace Qvt
