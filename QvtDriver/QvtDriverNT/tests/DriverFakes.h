// Fakes for the pieces of the driver that later parts supply: a platform
// factory whose inner objects can fail in chosen ways, a unit table with
// scripted units, and an image factory. Install() names them as the
// driver's parts; each test starts from a clean plan.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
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
// later, as a file-backed unit does. INQUIRY changes its flags as a real
// unit's does: a surplus unit answers that it is not there and is gone from
// then on.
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
    CErrorState ReleaseMedium(bool force, bool forgetImageInfo) override;
    CErrorState RestoreImageInfo() override;

    uint32_t deferTicks = 0; // 0: answer at once
    Nt::BOOLEAN resetAnswer = Nt::TRUE;
    std::vector<SReceived> received;
    uint32_t resets = 0;
    CErrorState releaseAnswer;
    // ReleaseMedium's arguments, in order.
    std::vector<std::pair<bool, bool>> releases;
    uint32_t restores = 0;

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
    std::array<CFakeUnit*, 32> units{};
    // LoadConfiguration: by default there is no saved unit list yet.
    CErrorState loadAnswer{eQvtError_RegistryOperation, 0xC0000034};
    CErrorState createAnswer; // CreateUnitAtFreeTarget
    CErrorState saveAnswer;   // SaveConfiguration
    std::vector<bool> created; // CreateUnitAtFreeTarget's isDisk, in order
    uint32_t saves = 0;
    // Units the unit table made (through the parts) that still exist, in
    // creation order; a unit that ends leaves the list.
    std::vector<CFakeUnit*> madeUnits;
    // The construction error of the `failUnit`th unit the table makes (of
    // every unit when 0).
    CErrorState unitConstruction;
    uint32_t failUnit = 0;
    uint32_t unitsMade = 0;
    bool imageFactory = false; // it exists
    bool adapterControl = true; // the adapter registers HwAdapterControl, as the NT build does

    SPieceFault& Fault(EPiece piece) { return faults[static_cast<size_t>(piece)]; }

    static FakeWorld& Current();
    // A clean plan, named as the driver's parts; with `realUnitTable` the
    // driver's own unit table, making fake units.
    static FakeWorld& Install(bool realUnitTable = false);
    static void Uninstall();
};

// The routine the fake control hook puts into the dispatch table.
Nt::NTSTATUS FakeHookRoutine(Nt::PDEVICE_OBJECT deviceObject, Nt::PIRP irp);

} // namespace Qvt::test
