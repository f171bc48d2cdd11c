/*
 * Fakes of the driver's pieces that share one global FakeWorld. Each fake piece reads its planted
 * fault from that world when it is constructed and answers Initialize with it, while the fake ASPI
 * layer, image chain, units and unit table record what they receive there and answer as the world
 * is set. Install resets the world and registers the fake platform factory and image-factory hooks
 * through SetDriverParts. The fake factory then picks, piece by piece, a fake, the NT build's own
 * piece or a maker named in the world. Uninstall clears the registered parts again.
 */
#include "QvtDriver/QvtDriverNT/tests/DriverFakes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "QvtDriver/QvtDriverNT/AdapterFacade.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/ControlFacade.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/DriverParts.h"
#include "QvtDriver/QvtDriverNT/ImageChain.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/MountFacade.h"
#include "QvtDriver/QvtDriverNT/PlatformFactoryNT.h"
#include "QvtDriver/QvtDriverNT/ScsiAdapter.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"

namespace Qvt::test {
namespace {

// Every fake reads and writes this one world; Install overwrites it with a default FakeWorld, so a
// test starts clean only if it installs first.
FakeWorld gWorld;

// Construction as the plan for the piece says.
void Construct(CErrorState& self, EPiece piece)
{
    const SPieceFault& fault = gWorld.Fault(piece);
    // A planted throw wins over a planted construction error. The error is written into the
    // piece's own state, so the caller sees it through the piece and not through a return value.
    if (fault.throws)
        throw std::runtime_error("a planted exception");
    self.SetErrorState(fault.construction);
}

// kPiece picks the world's fault slot, so the same planted fault applies to every fake built for
// one EPiece.
template <EPiece kPiece, class Base>
class CFakePiece : public Base {
public:
    CFakePiece() { Construct(*this, kPiece); }
    CErrorState Initialize() override { return gWorld.Fault(kPiece).initialize; }
};

class CFakeAdapter : public CQvtScsiAdapter {
public:
    CFakeAdapter()
    {
        // If the base adapter's own construction already failed, planting is skipped so that the
        // base's error is not overwritten by the planted one.
        if (IsntError())
            Construct(*this, EPiece::Adapter);
    }
    CErrorState Initialize() override { return gWorld.Fault(EPiece::Adapter).initialize; }

    // As the NT build's adapter does.
    CErrorState FillInitData(Nt::HW_INITIALIZATION_DATA& record) override
    {
        const CErrorState error = CQvtScsiAdapter::FillInitData(record);
        // With adapterControl false, the record keeps whatever the base FillInitData left in
        // HwAdapterControl.
        if (gWorld.adapterControl)
            record.HwAdapterControl = &CQvtAdapterFacade::HwAdapterControl;
        return error;
    }
};

class CFakeControlHook : public CFakePiece<EPiece::Control, CQvtControlHook> {
public:
    CErrorState InstallHook() override
    {
        // FakeHookRoutine forwards each IRP to the saved dispatch routine, so this hook records
        // nothing and always reports success.
        InstallDeviceControlHook(&FakeHookRoutine);
        return {};
    }
    void CompleteRequest(Nt::PIRP irp) override { Nt::IoCompleteRequest(irp, Nt::IO_NO_INCREMENT); }
};

// The miniport frame's tests send no control command.
constexpr CErrorState kNotHere{eQvtError_NotImplemented};

class CFakeMountService : public CFakePiece<EPiece::Mount, CQvtMountService> {
public:
    CErrorState QueueSetCounts(const QvtControlRequest&, uint32_t, uint32_t, bool&) override { return kNotHere; }
    CErrorState QueueDeleteSurplus(const QvtControlRequest&, bool&) override { return kNotHere; }
    CErrorState QueueMount(const QvtControlRequest&, const SQvtMountArguments&, bool&) override { return kNotHere; }
    CErrorState QueueUnmount(const QvtControlRequest&, QvtUnitAddress, uint8_t, bool, bool&) override
    {
        return kNotHere;
    }
    CErrorState QueueReadCdSectors(const QvtControlRequest&, const SQvtReadCdArguments&, bool&) override
    {
        return kNotHere;
    }
    CErrorState FillDeviceInfo(QvtUnitAddress, QvtDeviceInfo&, bool&) override { return kNotHere; }
    CErrorState FillDeviceList(QvtDeviceListEntry*, uint32_t, uint32_t&) override { return kNotHere; }
    CErrorState EjectUnit(QvtUnitAddress, uint8_t) override { return kNotHere; }
    CErrorState LoadUnitMedium(QvtUnitAddress) override { return kNotHere; }
    CErrorState FinishAudioPlay(QvtUnitAddress) override { return kNotHere; }

protected:
    uint32_t GetRequesterProcessId() override { return 0; }
};

// The units eject and look up their drive letter through it.
class CFakeAspiLayer : public CFakePiece<EPiece::Aspi, CQvtAspiLayer> {
public:
    CErrorState SetChangeEvent(Nt::HANDLE) override { return kNotHere; }
    CErrorState EjectUnitMedium(CQvtLogicalUnit* unit) override
    {
        // The request is recorded before it is answered. With no ejectUnitMedium set, the answer
        // is success.
        gWorld.ejectRequests.push_back(unit);
        return gWorld.ejectUnitMedium ? gWorld.ejectUnitMedium(unit) : CErrorState{};
    }
    CErrorState GetUnitDriveLetter(CQvtLogicalUnit* unit, uint8_t& letter) override
    {
        return gWorld.getUnitDriveLetter ? gWorld.getUnitDriveLetter(unit, letter)
                                         : CQvtAspiLayer::GetUnitDriveLetter(unit, letter);
    }
    // The notice record is the base's, which the CD units post to.
    CErrorState ExecuteAspiRequest(QvtUserPtr32) override { return kNotHere; }
};

class CFakeBufferMapper : public CFakePiece<EPiece::Mapper, CQvtBufferMapper> {
public:
    CErrorState LockBuffer(Nt::PVOID, uint32_t, Nt::KPROCESSOR_MODE, QvtLockHandle**, uint8_t**) override
    {
        return kNotHere;
    }
    CErrorState UnlockBuffer(QvtLockHandle*) override { return kNotHere; }
};

class CFakeImageChain final : public CQvtImageChain {
public:
    CErrorState Open(const uint8_t* key, uint32_t keyLength, const uint8_t* blob, uint32_t blobLength,
                     CQvtMedium** medium, bool skipOpen) override
    {
        // A test's openChain replaces opening entirely; otherwise the driver's own image chain
        // opens the medium.
        return gWorld.openChain != nullptr
                   ? gWorld.openChain(key, keyLength, blob, blobLength, medium, skipOpen)
                   : DriverImageChain().Open(key, keyLength, blob, blobLength, medium, skipOpen);
    }
    CErrorState Restore(CQvtLogicalUnit& unit) override
    {
        // Restore only records the unit and succeeds, so no saved image record is read back.
        gWorld.restored.push_back(&unit);
        return {};
    }
};

// The factory hands out this one chain by reference, so every factory shares it.
CFakeImageChain gImageChain;

CFakeUnit* NewFakeUnit(bool isDisk)
{
    auto* unit = new CFakeUnit(isDisk ? CQvtLogicalUnit::eUnitKind_Disk : CQvtLogicalUnit::eUnitKind_Cdrom);
    // With failUnit 0 the counter never moves and every unit gets unitConstruction, which is no
    // error by default. With failUnit 2 the counter goes 1, 2, 3, so only the second unit fails.
    if (gWorld.failUnit == 0 || ++gWorld.unitsMade == gWorld.failUnit)
        unit->SetErrorState(gWorld.unitConstruction);
    gWorld.madeUnits.push_back(unit);
    // The unit is already listed in madeUnits when the callback runs.
    if (gWorld.onUnitMade)
        gWorld.onUnitMade();
    return unit;
}

// The NT build's factory, whose pieces the world replaces by fakes.
class CFakePlatformFactory : public CQvtPlatformFactoryNT {
public:
    CFakePlatformFactory() { Construct(*this, EPiece::PlatformFactory); }

    CErrorState CreateAdapter(CQvtScsiAdapter** adapter) override
    {
        return gWorld.ntPieces ? CQvtPlatformFactoryNT::CreateAdapter(adapter) : Make<CFakeAdapter>(adapter);
    }
    CErrorState CreateMountService(CQvtMountService** service) override
    {
        // A named maker takes precedence over ntPieces for this piece.
        if (gWorld.newMountService != nullptr)
            return MakeWith(gWorld.newMountService, service);
        return gWorld.ntPieces ? CQvtPlatformFactoryNT::CreateMountService(service)
                               : Make<CFakeMountService>(service);
    }
    CErrorState CreateControlHook(CQvtControlHook** hook) override
    {
        return gWorld.ntPieces ? CQvtPlatformFactoryNT::CreateControlHook(hook) : Make<CFakeControlHook>(hook);
    }
    CErrorState CreateAspiLayer(CQvtAspiLayer** layer) override
    {
        if (gWorld.newAspiLayer != nullptr)
            return MakeWith(gWorld.newAspiLayer, layer);
        return gWorld.ntPieces ? CQvtPlatformFactoryNT::CreateAspiLayer(layer) : Make<CFakeAspiLayer>(layer);
    }
    CErrorState CreateBufferMapper(CQvtBufferMapper** mapper) override
    {
        return gWorld.ntPieces ? CQvtPlatformFactoryNT::CreateBufferMapper(mapper)
                               : Make<CFakeBufferMapper>(mapper);
    }
    CErrorState CreateUnitTable(CQvtUnitTable** table) override
    {
        return gWorld.realUnitTable ? CQvtPlatformFactoryNT::CreateUnitTable(table) : Make<CFakeUnitTable>(table);
    }
    CErrorState CreateUnit(bool isDisk, CQvtLogicalUnit** unit) override
    {
        if (gWorld.driverUnits)
            return CQvtPlatformFactoryNT::CreateUnit(isDisk, unit);
        // The unit is already made (and possibly failed) here; Keep only hands it to the caller.
        return Keep<CQvtLogicalUnit>(NewFakeUnit(isDisk), unit);
    }
    CQvtImageChain& ImageChain() override { return gImageChain; }
};

CErrorState CreateFakeImageFactory()
{
    // Once the flag is set, a repeated create succeeds without consulting the planted fault again.
    if (gWorld.imageFactory)
        return {};
    const SPieceFault& fault = gWorld.Fault(EPiece::ImageFactory);
    if (fault.throws)
        throw std::runtime_error("a planted exception");
    // A planted construction error leaves the flag clear, so a later create tries again.
    if (fault.construction.IsError())
        return fault.construction;
    gWorld.imageFactory = true;
    return {};
}

void DestroyFakeImageFactory()
{
    gWorld.imageFactory = false;
}

} // namespace

CFakeUnit::CFakeUnit(uint32_t kind) : mKind(kind) {}

CFakeUnit::~CFakeUnit()
{
    // Removing itself here keeps madeUnits to units that still exist, in creation order.
    std::erase(gWorld.madeUnits, this);
}

CErrorState CFakeUnit::AttachMedium(CQvtMedium* attached, bool saveImageInfo)
{
    // A planted answer returns before the base runs, so the unit takes no medium and medium stays
    // as it was.
    if (attachAnswer.IsError())
        return attachAnswer;
    // The unit takes it as any unit does; the saved record is the test's.
    const CErrorState error = CQvtLogicalUnit::AttachMedium(attached, false);
    if (error.IsntError()) {
        medium = attached;
        savedImageInfo = saveImageInfo;
    }
    return error;
}

void CFakeUnit::EndHeldRead()
{
    // Needs a held read; the pointer is cleared before completion, so holdInternalReads can hold
    // the next internal read.
    Nt::PSCSI_REQUEST_BLOCK srb = std::exchange(heldRead, nullptr);
    SetSrbSuccess(srb);
    // The driver's internal reader waits on this event, so the read counts as done only after the
    // release.
    static_cast<QvtSrbExtension*>(srb->SrbExtension)->CompletionEvent->Release(1);
}

Nt::BOOLEAN CFakeUnit::ExecuteSrb(Nt::PSCSI_REQUEST_BLOCK srb)
{
    auto* extension = static_cast<QvtSrbExtension*>(srb->SrbExtension);
    const auto* bytes = reinterpret_cast<const uint8_t*>(extension);
    const uint32_t flags = Flags();
    // The flags are captured before an INQUIRY below changes them, and extensionZeroed checks
    // every byte of the SRB extension.
    received.push_back({srb->Function, srb->TargetId, srb->Lun, srb->Cdb[0],
                        std::all_of(bytes, bytes + sizeof *extension, [](uint8_t b) { return b == 0; }), flags});
    if (extension->InternalRequest != 0) {
        // The first sector is CDB bytes 2 to 5, big-endian, and the count is bytes 6 to 8.
        // Example: first 258 with count 2 and 4704 bytes gives 2352-byte sectors filled with 0x02
        // and 0x03.
        const uint32_t first = uint32_t{srb->Cdb[2]} << 24 | srb->Cdb[3] << 16 | srb->Cdb[4] << 8 | srb->Cdb[5];
        const uint32_t count = uint32_t{srb->Cdb[6]} << 16 | srb->Cdb[7] << 8 | srb->Cdb[8];
        auto* data = static_cast<uint8_t*>(srb->DataBuffer);
        // A count of 0 avoids dividing by zero and fills nothing.
        const uint32_t sectorBytes = count != 0 ? srb->DataTransferLength / count : 0;
        for (uint32_t i = 0; i < count; ++i)
            std::memset(data + size_t{i} * sectorBytes, static_cast<int>((first + i) & 0xFF), sectorBytes);
        // A held read gets no status and no event until EndHeldRead.
        if (holdInternalReads) {
            heldRead = srb;
            return Nt::TRUE;
        }
        SetSrbSuccess(srb);
        extension->CompletionEvent->Release(1);
        return Nt::TRUE;
    }
    if (srb->Function == Nt::SRB_FUNCTION_EXECUTE_SCSI && srb->Cdb[0] == Nt::SCSIOP_INQUIRY) {
        const bool leaving = (flags & (kRemovalPending | kGone)) != 0;
        // leaving is read before the change. A removal-pending unit turns gone and fails this
        // INQUIRY with a selection timeout, and every later INQUIRY fails because kGone stays set.
        ChangeFlags(kInquired | ((flags & kRemovalPending) != 0 ? kGone : 0), kNeverInquired | kRemovalPending);
        if (leaving) {
            srb->DataTransferLength = 0;
            srb->ScsiStatus = 0xFF;
            srb->SrbStatus = Nt::SRB_STATUS_SELECTION_TIMEOUT;
            return Nt::TRUE;
        }
    }
    if (deferTicks == 0) {
        SetSrbSuccess(srb);
        return Nt::TRUE;
    }
    // The deferred path marks the request as the worker's and keeps it in mWaiting; the one-shot
    // timer calls Complete after deferTicks ticks.
    extension->WorkerOwned = 1;
    extension->Unit = this;
    mWaiting = srb;
    mNode.Init(false, deferTicks, &CFakeUnit::Complete, this);
    mNode.Start();
    return Nt::TRUE;
}

void CFakeUnit::Complete(void* context)
{
    auto* unit = static_cast<CFakeUnit*>(context);
    Nt::PSCSI_REQUEST_BLOCK srb = std::exchange(unit->mWaiting, nullptr);
    SetSrbSuccess(srb);
    // A deferred request is finished through the port notification, because ExecuteSrb already
    // returned for it.
    Nt::ScsiPortNotification(Nt::RequestComplete, AdapterDeviceExtension(), srb);
}

Nt::BOOLEAN CFakeUnit::ResetUnit()
{
    ++resets;
    return resetAnswer;
}

CErrorState CFakeUnit::ReleaseMedium(bool force, bool forgetImageInfo)
{
    // Arguments are recorded in order and releaseAnswer is returned; nothing is released.
    releases.emplace_back(force, forgetImageInfo);
    return releaseAnswer;
}


CFakeUnitTable::CFakeUnitTable()
{
    Construct(*this, EPiece::UnitTable);
}

CFakeUnitTable::~CFakeUnitTable()
{
    // Clearing the units and ownedUnits destroys every unit Own placed together with the table.
    gWorld.units = {};
    gWorld.ownedUnits.clear();
}

CQvtLogicalUnit* CFakeUnitTable::FindUnitByPath(uint8_t pathId, uint8_t targetId, uint8_t lun, bool)
{
    // Only path 0 and LUN 0 resolve, and targets past the array give null. The removal-pending
    // flag is ignored.
    if (pathId != 0 || lun != 0 || targetId >= gWorld.units.size())
        return nullptr;
    return gWorld.units[targetId];
}

CErrorState CFakeUnitTable::LoadConfiguration()
{
    return gWorld.loadAnswer;
}

CErrorState CFakeUnitTable::CreateUnitAtFreeTarget(bool isDisk)
{
    gWorld.created.push_back(isDisk);
    return gWorld.createAnswer;
}

CErrorState CFakeUnitTable::SaveConfiguration()
{
    ++gWorld.saves;
    return gWorld.saveAnswer;
}

CErrorState CFakeUnitTable::Initialize()
{
    const CErrorState error = gWorld.Fault(EPiece::UnitTable).initialize;
    // makeUnits runs only when the planted initialise answer is success, after the driver's
    // factory exists.
    if (error.IsntError() && gWorld.makeUnits)
        gWorld.makeUnits(gWorld);
    return error;
}

CQvtAspiLayer* NewFakeAspiLayer()
{
    return new CFakeAspiLayer;
}

Nt::NTSTATUS FakeHookRoutine(Nt::PDEVICE_OBJECT deviceObject, Nt::PIRP irp)
{
    return SavedDeviceControl()(deviceObject, irp);
}

FakeWorld& FakeWorld::Current()
{
    return gWorld;
}

FakeWorld& FakeWorld::Install(bool realUnitTable)
{
    // Assigning a default world drops every planted fault, answer and record from an earlier test.
    gWorld = FakeWorld{};
    gWorld.realUnitTable = realUnitTable;
    SQvtDriverParts parts;
    parts.createImageFactory = &CreateFakeImageFactory;
    parts.destroyImageFactory = &DestroyFakeImageFactory;
    // Each call of newPlatformFactory makes a new fake factory, which plants its own construction
    // fault.
    parts.newPlatformFactory = []() -> CQvtPlatformFactory* { return new CFakePlatformFactory; };
    SetDriverParts(parts);
    return gWorld;
}

void FakeWorld::Uninstall()
{
    // Empty parts unregister the fake factory and image-factory hooks.
    SetDriverParts({});
}

} // namespace Qvt::test
