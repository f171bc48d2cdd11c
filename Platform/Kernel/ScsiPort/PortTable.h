// Every port in service, by number: the numbers handed out (the base, or
// the one asked for next), the transfer limits offered to the next adapter,
// the owners of units, and the registration fault a test armed. Each call
// takes the table's own mutex and nothing else; a port's lock is never
// taken under it.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Kernel/ScsiPort/Port.h"

namespace Nt::detail {

class CPortTable {
public:
    static CPortTable& Instance();

    // The number asked for with SetNextScsiPortNumber, else the lowest
    // free number at or above the base; SP_UNINITIALIZED_VALUE when the
    // number asked for is taken.
    ULONG Reserve();
    void SetNextNumber(ULONG number);
    void Insert(CScsiPort* port);
    void Remove(ULONG number);
    void SetBase(ULONG base);

    // Path 0 and LUN 0 only: the units this port stand-in serves.
    void SetUnitOwner(PVOID hwExtension, UCHAR targetId, bool restricted, ULONG ownerUid);
    bool UnitOwner(ULONG number, UCHAR targetId, ULONG& ownerUid);

    CScsiPort* FindByExtension(PVOID hwExtension);
    CScsiPort* Find(ULONG number);
    std::vector<CScsiPort*> PortsOf(PDRIVER_OBJECT driver);
    std::vector<ULONG> Numbers();

    void SetOffer(ULONG maximumTransferLength, ULONG numberOfPhysicalBreaks);
    void OfferTo(CScsiPort* port);

    // The status the next registration fails with; 0: none.
    ULONG TakeFault();
    void SetFault(ULONG status);

private:
    void UpdateCountLocked();

    std::mutex mMutex;
    std::map<ULONG, CScsiPort*> mPorts;
    std::map<std::pair<ULONG, UCHAR>, ULONG> mUnitOwners; // (port, target) -> uid
    ULONG mBase = 0;
    ULONG mFailNext = 0;
    ULONG mNextNumber = SP_UNINITIALIZED_VALUE;
    ULONG mOfferedTransferLength = SP_UNINITIALIZED_VALUE;
    ULONG mOfferedPhysicalBreaks = SP_UNINITIALIZED_VALUE;
};

} // namespace Nt::detail
