// CQvtUnitTable: the driver's list of virtual units. Every path that reaches
// a unit (start-I/O, bus reset, control commands, the mount service) looks it
// up here by its address. The table creates units at the lowest free target
// of its bus (path 0, LUN 0, targets 0 to 31), keeps the numbers of disk and
// CD units at what the user asked for, raises the bus-change flag that makes
// the port rescan the bus, and saves the unit list as "Configuration" so the
// same units exist after the next start (UnitConfiguration.h).
//
// Lock order: the table's lock, then a unit's. Changes to the list run one at
// a time (the mount service's worker, or the adapter's find); lookups run at
// any time. The platform factory (PlatformFactory.h) makes the table and
// each unit; tests put fakes in their place.
#pragma once

#include <cstdint>

#include "Platform/Kernel/Interlocked.h"
#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/UnitConfiguration.h"
#include "Shared/Common/QvtSync.h"

namespace Qvt {

class CQvtLogicalUnit;

class CQvtUnitTable : public CQvtDriverComponent {
public:
    // Create-once, through the platform factory: -99998 without memory.
    static CErrorState CreateInstance();
    static CQvtUnitTable* Instance() { return sInstance; }
    static void DestroyInstance();

    CQvtUnitTable();
    // Deletes every unit still listed: its worker stops and its medium is
    // destroyed; saved image records stay for the next start.
    ~CQvtUnitTable() override;

    // The first unit at (path, target, LUN) that is not gone; one that is
    // gone but still removal-pending counts when `includeRemovalPending`.
    // Null for none.
    virtual CQvtLogicalUnit* FindUnitByPath(uint8_t pathId, uint8_t targetId, uint8_t lun,
                                            bool includeRemovalPending);
    // The same for a unit address (byte 1 path, byte 2 target, byte 3 LUN).
    CQvtLogicalUnit* FindUnit(uint32_t address, bool includeRemovalPending);
    // Units that are not gone, and not removal-pending unless included.
    uint32_t CountUnits(bool includeRemovalPending);
    // The `index`th of those units in list order; null when there are fewer.
    CQvtLogicalUnit* GetUnitByIndex(uint32_t index, bool includeRemovalPending);

    // Keeps the first `diskCount` disk and `cdCount` CD units in list order,
    // marks the others removal-pending and creates what is missing; when
    // anything changed, saves the list and lets the bus settle. -99967 when
    // no target was left for a unit to create (what was done is saved and
    // announced all the same).
    CErrorState SetDeviceCounts(uint32_t diskCount, uint32_t cdCount);
    // Removes every gone unit; the first error ends the walk.
    CErrorState DeleteGoneUnits();
    // Unlinks the unit, releases its medium (forgetting its saved image
    // record) and deletes it. A unit whose release fails stays unlinked but
    // alive, with its medium, and the error is answered.
    CErrorState RemoveUnit(CQvtLogicalUnit* unit);

    // The lowest target that no unit holds; -99967 (target 0xFF) when all
    // 32 are taken.
    CErrorState FindFreeTarget(uint8_t& pathId, uint8_t& targetId, uint8_t& lun);
    // Makes a disk or CD unit (through the platform factory) at the address
    // and appends it to the list.
    CErrorState CreateUnit(bool isDisk, uint8_t pathId, uint8_t targetId, uint8_t lun,
                           CQvtLogicalUnit** created = nullptr);
    CErrorState CreateDiskUnit(uint8_t pathId, uint8_t targetId, uint8_t lun)
    {
        return CreateUnit(true, pathId, targetId, lun);
    }
    CErrorState CreateCdUnit(uint8_t pathId, uint8_t targetId, uint8_t lun)
    {
        return CreateUnit(false, pathId, targetId, lun);
    }
    virtual CErrorState CreateUnitAtFreeTarget(bool isDisk);

    // The saved unit list: the units neither removal-pending nor gone, with
    // the reserved word as it was last read. -99976 on a registry failure.
    virtual CErrorState SaveConfiguration();
    // Creates the saved units and gives each its saved image record back.
    // -99976 when the value is missing or unreadable, -99979 or -99969 when
    // it is damaged.
    virtual CErrorState LoadConfiguration();

    // Raises the bus-change flag, then waits (three times 1000 ms of the
    // kernel clock at most) until every unit has been inquired since its
    // last change or is gone. Success in every case.
    CErrorState WaitForBusSettle();

    // The set of units changed; the port must rescan.
    void SetBusChange() { Nt::InterlockedExchange(&mBusChange, 1); }
    // Whether the flag was set; it is clear afterwards.
    bool TakeBusChange() { return Nt::InterlockedExchange(&mBusChange, 0) != 0; }

private:
    // One list link per unit, in creation order.
    struct SLink : CHeapObject {
        CQvtLogicalUnit* unit = nullptr;
        SLink* previous = nullptr;
        SLink* next = nullptr;
    };

    static bool CountsAsPresent(uint32_t flags, bool includeRemovalPending);
    static bool IsCounted(uint32_t flags, bool includeRemovalPending);
    bool AllSettled();
    // The unit after `unit` in the list, the first for null.
    CQvtLogicalUnit* NextUnit(CQvtLogicalUnit* unit);

    static CQvtUnitTable* sInstance;

    volatile Nt::LONG mBusChange = 0;
    CSpinLock mLock;
    SLink* mHead = nullptr;
    SLink* mTail = nullptr;
    uint32_t mCount = 0;
    // Bytes 4 to 7 of the last "Configuration" value read.
    uint32_t mReserved = 0;
};

} // namespace Qvt
