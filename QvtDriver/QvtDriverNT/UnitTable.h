// CQvtUnitTable: the driver's list of virtual units, as the miniport frame
// uses it: finding the unit at an address, the saved unit list the adapter
// loads when it is found (or replaces with one disk and one CD unit), and
// the bus-change flag that makes the port rescan the bus. The table proper
// supplies the operations; the driver entry makes it through the build's
// parts (DriverParts.h).
#pragma once

#include <cstdint>

#include "Platform/Kernel/Interlocked.h"
#include "QvtDriver/QvtDriverNT/DriverComponent.h"

namespace Qvt {

class CQvtLogicalUnit;

class CQvtUnitTable : public CQvtDriverComponent {
public:
    // Create-once through the build's maker: -99998 without memory, -99995
    // when the build names none.
    static CErrorState CreateInstance();
    static CQvtUnitTable* Instance() { return sInstance; }
    static void DestroyInstance();

    // The unit at (path, target, LUN) that counts as present; units that
    // wait for removal count when `includeRemovalPending`. Null for none.
    virtual CQvtLogicalUnit* FindUnitByPath(uint8_t pathId, uint8_t targetId, uint8_t lun,
                                            bool includeRemovalPending) = 0;
    // The saved unit list ("Configuration") into units.
    virtual CErrorState LoadConfiguration() = 0;
    virtual CErrorState CreateUnitAtFreeTarget(bool isDisk) = 0;
    virtual CErrorState SaveConfiguration() = 0;

    // The set of units changed; the port must rescan.
    void SetBusChange() { Nt::InterlockedExchange(&mBusChange, 1); }
    // Whether the flag was set; it is clear afterwards.
    bool TakeBusChange() { return Nt::InterlockedExchange(&mBusChange, 0) != 0; }

private:
    static CQvtUnitTable* sInstance;

    volatile Nt::LONG mBusChange = 0;
};

} // namespace Qvt
