// CQvtMountServiceNT: the NT build's mount service. The work that opens
// files, releases media or reads for the sender runs as the sender: the
// worker thread impersonates the process that sent the request (context A
// for deleting surplus units, mounting and unmounting; B for CD reads and
// unsupported work), so image files open with the sender's rights. Setting
// the device counts runs as the driver. A unit that holds a medium may be
// changed by the medium's owner, root and the system (MayActFor).
#pragma once

#include "QvtDriver/QvtDriverNT/ImpersonationContext.h"
#include "QvtDriver/QvtDriverNT/MountService.h"

namespace Qvt {

class CQvtMountServiceNT : public CQvtMountService {
public:
    CQvtMountServiceNT() = default;
    // Reverts an impersonation still in force in either context first.
    ~CQvtMountServiceNT() override;

protected:
    CErrorState DoDeleteSurplus(QvtMountWorkItem& item) override;
    CErrorState DoMount(QvtMountWorkItem& item) override;
    CErrorState DoUnmount(QvtMountWorkItem& item) override;
    CErrorState DoReadCdSectors(QvtMountWorkItem& item) override;
    CErrorState DoUnsupported(QvtMountWorkItem& item) override;
    uint32_t GetRequesterProcessId() override;
    bool MayChangeUnit(CQvtLogicalUnit& unit, uint32_t requesterProcessId) override;
    bool MayChangeUnitTable(uint32_t requesterProcessId) override;

private:
    CQvtImpersonationContext mContextA;
    CQvtImpersonationContext mContextB;
};

} // namespace Qvt
