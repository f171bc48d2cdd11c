// A virtual unit on the driver's bus, as the miniport frame and the unit
// table see it: it executes each SCSI request addressed to it, resets when
// the bus does, carries its address and its flag word, and gives up its
// medium when it is removed. The logical unit proper (its state, command
// table and worker thread) builds on this.
#pragma once

#include <cstdint>

#include "Platform/Kernel/Interlocked.h"
#include "Platform/Kernel/ScsiPort.h"
#include "Shared/Common/ErrorState.h"
#include "Shared/Common/QvtMemory.h"

namespace Qvt {

class CQvtLogicalUnit : public CErrorState, public CHeapObject {
public:
    // Unit flags.
    static constexpr uint32_t kRemovalPending = 0x01; // the unit table declared it surplus
    static constexpr uint32_t kGone = 0x02;           // the system was told it is gone
    static constexpr uint32_t kNeverInquired = 0x04;
    static constexpr uint32_t kInquired = 0x08;

    enum EUnitKind : uint32_t { eUnitKind_Disk = 0, eUnitKind_Cdrom = 1 };

    // Stops the worker and destroys an attached medium; the saved image
    // record stays.
    virtual ~CQvtLogicalUnit() = default;
    CQvtLogicalUnit(const CQvtLogicalUnit&) = delete;
    CQvtLogicalUnit& operator=(const CQvtLogicalUnit&) = delete;

    virtual uint32_t GetUnitKind() const = 0;
    // Runs the request, or hands it to the unit's worker (its extension's
    // WorkerOwned then set); the answer goes back to start-I/O.
    virtual Nt::BOOLEAN ExecuteSrb(Nt::PSCSI_REQUEST_BLOCK srb) = 0;
    // False while a request is executing, and nothing changes then.
    virtual Nt::BOOLEAN ResetUnit() = 0;
    // Takes the medium out of the drive and destroys it; `forgetImageInfo`
    // also deletes the saved image record. Success when nothing is attached.
    virtual CErrorState ReleaseMedium(bool force, bool forgetImageInfo) = 0;
    // Attaches the saved image record's image without opening its files.
    virtual CErrorState RestoreImageInfo() = 0;

    // Address on the bus; 0xFF until the unit table assigns it.
    void SetAddress(uint8_t pathId, uint8_t targetId, uint8_t lun)
    {
        mPathId = pathId;
        mTargetId = targetId;
        mLun = lun;
    }
    uint8_t PathId() const { return mPathId; }
    uint8_t TargetId() const { return mTargetId; }
    uint8_t Lun() const { return mLun; }

    uint32_t Flags() { return static_cast<uint32_t>(Nt::InterlockedExchangeAdd(&mFlags, 0)); }
    void ChangeFlags(uint32_t set, uint32_t clear)
    {
        Nt::LONG seen = mFlags;
        for (;;) {
            const auto next = static_cast<Nt::LONG>((static_cast<uint32_t>(seen) & ~clear) | set);
            const Nt::LONG before = Nt::InterlockedCompareExchange(&mFlags, next, seen);
            if (before == seen)
                return;
            seen = before;
        }
    }

protected:
    CQvtLogicalUnit() = default;

private:
    uint8_t mPathId = 0xFF;
    uint8_t mTargetId = 0xFF;
    uint8_t mLun = 0xFF;
    volatile Nt::LONG mFlags = kNeverInquired;
};

} // namespace Qvt
