// libFuzzer target: any CDB, CDB length, data buffer, data-out bytes and
// sense buffer sent to the driver's units over in-memory media (test units
// of both kinds, a disk unit over a small memory disk, and a CD unit over a
// two-session disc), and the driver's internal raw reads sent to the CD
// unit. Every request ends with a status, reports no more bytes than its
// buffer holds, and nothing is read or written outside the buffers it gives
// (each is a heap block of exactly its length, for the sanitizer to watch);
// an internal read releases its semaphore exactly once.
//
// Input: byte 0 the unit, byte 1 the CDB length (0 to 16), bytes 2-3 the
// data length (little-endian, at most 4096), byte 4 the sense length (0 to
// 20), byte 5 bit 0 data out and bit 1 an internal read (CD unit only),
// bytes 6-21 the CDB, then the data-out bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/CdromUnit.h"
#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/DiskMedium.h"
#include "QvtDriver/QvtDriverNT/DiskUnit.h"
#include "QvtDriver/QvtDriverNT/DriverParts.h"
#include "QvtDriver/QvtDriverNT/PlatformFactory.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/tests/CdFixtures.h"
#include "QvtDriver/QvtDriverNT/tests/TestStreams.h"
#include "QvtDriver/QvtDriverNT/tests/UnitTestKit.h"

namespace {

using namespace Qvt;

constexpr size_t kHeader = 22;
constexpr uint32_t kMaximumData = 4096;

constexpr uint32_t kDiskSectors = 64;

// The ASPI layer the CD unit posts its notices to; nothing else is asked of
// the platform here.
class CFuzzAspiLayer : public CQvtAspiLayer {
public:
    CErrorState SetChangeEvent(Nt::HANDLE) override { return {}; }
    CErrorState ExecuteAspiRequest(QvtUserPtr32) override { return {}; }
};

class CFuzzPlatformFactory : public CQvtPlatformFactory {
public:
    CErrorState CreateAdapter(CQvtScsiAdapter** adapter) override { return Refuse(adapter); }
    CErrorState CreateMountService(CQvtMountService** service) override { return Refuse(service); }
    CErrorState CreateControlHook(CQvtControlHook** hook) override { return Refuse(hook); }
    CErrorState CreateAspiLayer(CQvtAspiLayer** layer) override { return Make<CFuzzAspiLayer>(layer); }
    CErrorState CreateBufferMapper(CQvtBufferMapper** mapper) override { return Refuse(mapper); }

private:
    template <class T>
    static CErrorState Refuse(T** object)
    {
        *object = nullptr;
        return CErrorState(eQvtError_FeatureUnavailable);
    }
};

struct SUnits {
    std::vector<std::unique_ptr<test::CTestUnit>> units;
    std::unique_ptr<CQvtDiskUnit> disk;
    std::unique_ptr<CQvtCdromUnit> cd;

    SUnits()
    {
        if (CCommonImpFactoryNT::CreateInstance().IsError())
            __builtin_trap();
        SQvtDriverParts parts = DriverParts();
        parts.newPlatformFactory = []() -> CQvtPlatformFactory* { return new CFuzzPlatformFactory; };
        SetDriverParts(parts);
        if (CQvtPlatformFactory::CreateInstance().IsError() || CQvtAspiFacade::CreateInstance().IsError())
            __builtin_trap();
        for (uint32_t kind : {CQvtLogicalUnit::eUnitKind_Disk, CQvtLogicalUnit::eUnitKind_Cdrom}) {
            auto unit = std::make_unique<test::CTestUnit>(kind);
            unit->acceptedBlockLengths = {512, 2048};
            unit->acceptPages = true;
            unit->sensePage = {0x0D, 0x06, 0, 1, 0, 0, 0, 75};
            std::unique_ptr<test::CScriptedMedium> medium = test::CScriptedMedium::Make(64);
            if (!medium || unit->AttachMedium(medium.get(), false).IsError())
                __builtin_trap();
            medium.release();
            units.push_back(std::move(unit));
        }
        // A disk unit over a small memory disk.
        disk = std::make_unique<CQvtDiskUnit>();
        std::unique_ptr<CQvtDeviceMountInfo> info = test::MakeMountInfo(kDiskSectors);
        auto medium = std::make_unique<CQvtDiskMedium>();
        if (medium->Attach(info.get(), new test::CMemoryStream(info.get(), kDiskSectors * 512)).IsError())
            __builtin_trap();
        info.release();
        if (disk->AttachMedium(medium.get(), false).IsError())
            __builtin_trap();
        medium.release();
        // A CD unit over the two-session disc.
        cd = std::make_unique<CQvtCdromUnit>();
        cd->SetAddress(0, 3, 0);
        std::unique_ptr<test::CScriptedCdMedium> disc = test::CScriptedCdMedium::Make(test::MakeTwoSessionInfo());
        if (!disc || cd->AttachMedium(disc.get(), false).IsError())
            __builtin_trap();
        disc.release();
    }

    size_t Count() const { return units.size() + 2; }
    CQvtLogicalUnit& Unit(size_t choice)
    {
        if (choice < units.size())
            return *units[choice];
        return choice == units.size() ? static_cast<CQvtLogicalUnit&>(*disk) : *cd;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SUnits units;
    if (size < kHeader)
        return 0;
    const size_t choice = data[0] % units.Count();
    CQvtLogicalUnit& unit = units.Unit(choice);
    const uint8_t cdbLength = data[1] % 17;
    const uint32_t dataLength = std::min<uint32_t>(data[2] | data[3] << 8, kMaximumData);
    const uint8_t senseLength = data[4] % 21;
    const bool dataOut = data[5] & 1;
    const bool internal = (data[5] & 2) && &unit == units.cd.get();

    // Each buffer a block of its own, exactly as long as the request says.
    std::unique_ptr<uint8_t[]> buffer(dataLength != 0 ? new uint8_t[dataLength] : nullptr);
    if (dataLength != 0) {
        std::memset(buffer.get(), 0, dataLength);
        if (dataOut)
            std::memcpy(buffer.get(), data + kHeader, std::min<size_t>(dataLength, size - kHeader));
    }
    std::unique_ptr<uint8_t[]> sense(senseLength != 0 ? new uint8_t[senseLength] : nullptr);
    QvtSrbExtension extension{};
    CSemaphore done;
    if (internal) {
        extension.InternalRequest = 1;
        extension.CompletionEvent = &done;
    }

    Nt::SCSI_REQUEST_BLOCK srb{};
    srb.Length = sizeof srb;
    srb.Function = Nt::SRB_FUNCTION_EXECUTE_SCSI;
    srb.CdbLength = cdbLength;
    std::memcpy(srb.Cdb, data + 6, sizeof srb.Cdb);
    srb.SrbFlags = dataLength == 0 ? Nt::SRB_FLAGS_NO_DATA_TRANSFER
                                   : (dataOut ? Nt::SRB_FLAGS_DATA_OUT : Nt::SRB_FLAGS_DATA_IN);
    srb.DataTransferLength = dataLength;
    srb.DataBuffer = buffer.get();
    srb.SenseInfoBufferLength = senseLength;
    srb.SenseInfoBuffer = sense.get();
    srb.SrbExtension = &extension;
    srb.SrbStatus = Nt::SRB_STATUS_PENDING;

    unit.ExecuteSrb(&srb);
    if (srb.SrbStatus == Nt::SRB_STATUS_PENDING || extension.WorkerOwned)
        __builtin_trap(); // in-memory media answer at once
    if (internal && (!done.Wait(0) || done.Wait(0)))
        __builtin_trap(); // released exactly once
    if (srb.DataTransferLength > dataLength || srb.SenseInfoBufferLength > senseLength)
        __builtin_trap();
    if ((srb.SrbStatus & Nt::SRB_STATUS_AUTOSENSE_VALID) && srb.SenseInfoBufferLength == 0)
        __builtin_trap();
    // Keep the units reachable: a medium taken out goes back in.
    IgnoreError(unit.LoadMedium(), "a unit whose medium stays out is fuzzed as it is");
    for (auto& testUnit : units.units)
        testUnit->selectedPages.clear();
    return 0;
}
