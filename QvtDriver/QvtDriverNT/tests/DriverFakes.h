// Fakes for the pieces of the driver that later parts supply: a platform
// factory whose inner objects can fail in chosen ways, a unit table with
// scripted units, and an image factory. Install() names them as the
// driver's parts; each test starts from a clean plan.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Kernel/ScsiPort.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/UnitTable.h"
#include "Shared/Common/ErrorState.h"

namespace Qvt::test {

// The objects a fault can be planted in.
enum class EPiece : uint8_t {
    ImageFactory,
    PlatformFactory,
    Adapter,
    Mapper,
    Aspi,
    Control,
    Mount,
    UnitTable,
    Count
};

struct SPieceFault {
    CErrorState construction; // the piece's construction error
    CErrorState initialize;   // what its Initialize answers
    bool throws = false;      // its construction throws
};

// A unit the tests script: it answers at once, or hands the request to
// "its worker" and completes it from a one-shot timer node some ticks
// later, as a file-backed unit does. Like every unit it is made while the
// driver is loaded (its lock comes from the driver's factory).
class CFakeUnit : public CQvtLogicalUnit {
public:
    struct SReceived {
        uint8_t function;
        uint8_t targetId;
        uint8_t lun;
        uint8_t opcode;
        bool extensionZeroed;
    };

    Nt::BOOLEAN ExecuteSrb(Nt::PSCSI_REQUEST_BLOCK srb) override;
    Nt::BOOLEAN ResetUnit() override;
    uint32_t GetUnitKind() const override { return eUnitKind_Disk; }
    bool ModeSelectUnitPage(bool, bool, const uint8_t*, uint32_t) override { return false; }
    bool ModeSenseUnitPages(uint8_t, uint8_t, uint8_t, uint8_t*, uint32_t, uint32_t& length) override
    {
        length = 0;
        return true;
    }
    bool SetReadFormat(uint8_t) override { return true; }
    bool SetBlockLength(uint32_t) override { return true; }

    uint32_t deferTicks = 0; // 0: answer at once
    Nt::BOOLEAN resetAnswer = Nt::TRUE;
    std::vector<SReceived> received;
    uint32_t resets = 0;

private:
    static void Complete(void* context);

    CQvtTimerNode mNode;
    Nt::PSCSI_REQUEST_BLOCK mWaiting = nullptr;
};

class CFakeUnitTable : public CQvtUnitTable {
public:
    CFakeUnitTable();
    ~CFakeUnitTable() override;

    CQvtLogicalUnit* FindUnitByPath(uint8_t pathId, uint8_t targetId, uint8_t lun,
                                    bool includeRemovalPending) override;
    CErrorState LoadConfiguration() override;
    CErrorState CreateUnitAtFreeTarget(bool isDisk) override;
    CErrorState SaveConfiguration() override;
    CErrorState Initialize() override;
};

// The world the fakes share, one per test.
struct FakeWorld {
    std::array<SPieceFault, static_cast<size_t>(EPiece::Count)> faults{};
    // Units by target on LUN 0; null where there is none.
    std::array<CQvtLogicalUnit*, 32> units{};
    // Units are made once the unit table is (the driver's factory exists
    // then): makeUnits runs when the table initialises, and every unit Own
    // places goes with the table, before the factories.
    std::function<void(FakeWorld&)> makeUnits;
    std::vector<std::unique_ptr<CQvtLogicalUnit>> ownedUnits;
    // The ASPI layer's unit operations, recorded and answered as set.
    std::function<CErrorState(CQvtLogicalUnit*)> ejectUnitMedium;
    std::function<CErrorState(CQvtLogicalUnit*, uint8_t&)> getUnitDriveLetter;
    std::vector<CQvtLogicalUnit*> ejectRequests;
    // LoadConfiguration: by default there is no saved unit list yet.
    CErrorState loadAnswer{eQvtError_RegistryOperation, 0xC0000034};
    CErrorState createAnswer; // CreateUnitAtFreeTarget
    CErrorState saveAnswer;   // SaveConfiguration
    std::vector<bool> created; // CreateUnitAtFreeTarget's isDisk, in order
    uint32_t saves = 0;
    bool imageFactory = false; // it exists
    bool adapterControl = true; // the adapter registers HwAdapterControl, as the NT build does

    SPieceFault& Fault(EPiece piece) { return faults[static_cast<size_t>(piece)]; }

    // Places `unit` at `target`; the world owns it until the table goes.
    template <class Unit>
    Unit& Own(uint8_t target, std::unique_ptr<Unit> unit)
    {
        Unit& placed = *unit;
        units[target] = unit.get();
        ownedUnits.push_back(std::move(unit));
        return placed;
    }

    static FakeWorld& Current();
    // A clean plan, named as the driver's parts.
    static FakeWorld& Install();
    static void Uninstall();
};

// The routine the fake control hook puts into the dispatch table.
Nt::NTSTATUS FakeHookRoutine(Nt::PDEVICE_OBJECT deviceObject, Nt::PIRP irp);

} // namespace Qvt::test
