// CQvtAspiLayer9x: the Windows 9x build's ASPI layer. It finds the driver's
// own units among the I/O supervisor's device control blocks (DCBs), by
// their bus address and INQUIRY identity; reaches their volumes through
// IFSMgr and DOS (flush, then eject); re-enumerates the device tree through
// CONFIGMG when the unit set changes; and signals the service through a
// VWIN32 event handle. It runs no ASPI request: on this system user mode
// has the system's own ASPI manager, and a request sent to the driver
// answers the status of a missing manager.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Win9x/Ios.h"
#include "Platform/Win9x/Vxd.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"

namespace Qvt {

class CQvtAspiLayer9x : public CQvtAspiLayer {
public:
    // What the driver's units answer INQUIRY with, field by field.
    static constexpr char kVendor[8] = {'B', 'R', 'E', 'N', 'N', 'I', 'X', 'A'};
    static constexpr char kProduct[16] = {'V', 'E', 'L', 'A', 'R', 'Q', 'U', 'I',
                                          'N', 'T', 'O', 'S', ' ', ' ', ' ', ' '};
    static constexpr char kRevision[4] = {'0', '1', '.', '0'};
    // The ASPI status of a request no manager served.
    static constexpr uint8_t kStatusNoManager = 0xE3;

    // `linkage`: the supervisor's linkage block to send requests through;
    // null takes the driver's own at the start.
    explicit CQvtAspiLayer9x(const W9x::IOS_LINKAGE_BLOCK* linkage = nullptr) : mLinkage(linkage) {}
    ~CQvtAspiLayer9x() override { ReleaseChangeEvent(); }

    CErrorState Initialize() override;
    void Uninitialize() override { ReleaseChangeEvent(); }

    // Whether the block stands for the unit at (target, LUN): a logical
    // block is judged by its device. The identity compares every byte of
    // its fields, a zero included.
    static bool IsOwnDevice(const W9x::DCB& dcb, uint8_t targetId, uint8_t lun);

    // The unit's device block (-99989 when none is found).
    CErrorState FindUnitDevice(CQvtLogicalUnit* unit, W9x::DCB*& dcb);
    // The drive index (0 for A:) of the unit's volume, or of a CD unit's
    // drive: -99975 for a disk without a volume.
    CErrorState FindUnitDrive(CQvtLogicalUnit* unit, uint8_t& drive);

    CErrorState EjectUnitMedium(CQvtLogicalUnit* unit) override;
    CErrorState GetUnitDriveLetter(CQvtLogicalUnit* unit, uint8_t& letter) override;
    // -99975 when the supervisor knows no block for the drive.
    CErrorState GetBytesPerSector(char driveLetter, uint32_t* bytesPerSector) override;
    // Re-enumerates the device tree from its root: -99989 when the root is
    // not found.
    CErrorState AnnounceUnitSetChange() override;

    // Releases the handle held and keeps the new one (0: none); never fails.
    CErrorState SetChangeEvent(Nt::HANDLE event) override;
    void ReleaseChangeEvent();
    void SignalChangeEvent() override;

    // Byte 1 of the block becomes kStatusNoManager: -99977 when the sender
    // registered fewer than two bytes there.
    CErrorState ExecuteAspiRequest(QvtUserPtr32 requestBlock) override;

private:
    // False when the supervisor does not serve it (or the block has no
    // service routine).
    bool Send(W9x::ISP_HEADER& request) const;

    const W9x::IOS_LINKAGE_BLOCK* mLinkage;
    std::atomic<W9x::VXDHANDLE> mEvent{0};
};

} // namespace Qvt
