// Fakes for the pieces of the driver: a platform factory whose inner
// objects can fail in chosen ways, a unit table with scripted units, and an
// image factory. Install() names them as the driver's parts; each test
// starts from a clean plan, and may take some of the NT build's own pieces
// in place of the fakes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Base/ErrorState.h"
#include "Platform/Kernel/ScsiPort.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/UnitTable.h"

namespace Qvt {
class CQvtAspiLayer;
class CQvtMedium;
class CQvtMountService;
} // namespace Qvt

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
// later, as a file-backed unit does. INQUIRY changes its flags as a real
// unit's does: a surplus unit answers that it is not there and is gone from
// then on. Like every unit it is made while the driver is loaded (its lock
// comes from the driver's factory).
class CFakeUnit : public CQvtLogicalUnit {
public:
    struct SReceived {
        uint8_t function;
        uint8_t targetId;
        uint8_t lun;
        uint8_t opcode;
        bool extensionZeroed;
        uint32_t flags; // the unit's flags when the request arrived
    };

    explicit CFakeUnit(uint32_t kind = eUnitKind_Disk);
    ~CFakeUnit() override;

    uint32_t GetUnitKind() const override { return mKind; }
    Nt::BOOLEAN ExecuteSrb(Nt::PSCSI_REQUEST_BLOCK srb) override;
    Nt::BOOLEAN ResetUnit() override;
    CErrorState AttachMedium(CQvtMedium* medium, bool saveImageInfo) override;
    CErrorState ReleaseMedium(bool force, bool forgetImageInfo) override;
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
    CErrorState releaseAnswer;
    // ReleaseMedium's arguments, in order.
    std::vector<std::pair<bool, bool>> releases;
    // AttachMedium: an answer in place of the unit's own, and the medium
    // the unit took (it owns it) with its save flag.
    CErrorState attachAnswer;
    CQvtMedium* medium = nullptr;
    bool savedImageInfo = false;
    // READ CD requests the driver sends itself: each sector is filled with
    // the low byte of its number; held ones wait for the test (EndHeldRead).
    bool holdInternalReads = false;
    Nt::PSCSI_REQUEST_BLOCK heldRead = nullptr;
    void EndHeldRead();

private:
    static void Complete(void* context);

    uint32_t mKind;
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
    // Units the unit table made (through the factory) that still exist, in
    // creation order; a unit that ends leaves the list.
    std::vector<CFakeUnit*> madeUnits;
    // Units given their saved image record back, in order.
    std::vector<CQvtLogicalUnit*> restored;
    // The construction error of the `failUnit`th unit the table makes (of
    // every unit when 0).
    CErrorState unitConstruction;
    uint32_t failUnit = 0;
    std::function<void()> onUnitMade; // called as each unit is made
    uint32_t unitsMade = 0;
    bool imageFactory = false; // it exists
    bool adapterControl = true; // the adapter registers HwAdapterControl, as the NT build does

    // What the fakes' platform factory makes. With `ntPieces` it makes the
    // NT build's adapter, control hook, buffer mapper, mount service and
    // ASPI layer instead of fakes; a maker named here makes the mount
    // service or the ASPI layer in either case.
    bool ntPieces = false;
    CQvtMountService* (*newMountService)() = nullptr;
    CQvtAspiLayer* (*newAspiLayer)() = nullptr;
    // The driver's own unit table instead of the fake, and the driver's
    // own disk and CD units instead of CFakeUnits.
    bool realUnitTable = false;
    bool driverUnits = false;
    // The image chain: a mount opens through `openChain` when named, else
    // through the driver's own; a restored unit is only recorded.
    CErrorState (*openChain)(const uint8_t* key, uint32_t keyLength, const uint8_t* blob, uint32_t blobLength,
                             CQvtMedium** medium, bool skipOpen) = nullptr;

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
    // A clean plan, named as the driver's parts; with `realUnitTable` the
    // driver's own unit table, making fake units.
    static FakeWorld& Install(bool realUnitTable = false);
    static void Uninstall();
};

// The ASPI layer of the fakes, for worlds of the NT build's pieces.
CQvtAspiLayer* NewFakeAspiLayer();

// The routine the fake control hook puts into the dispatch table.
Nt::NTSTATUS FakeHookRoutine(Nt::PDEVICE_OBJECT deviceObject, Nt::PIRP irp);

} // namespace Qvt::test
