// The Windows 9x build's entry on the test machine: a load registers with
// the I/O supervisor and the Windows 9x port, keeps its units under the
// fixed parameters key whatever key it was loaded from, and leaves nothing
// behind when it unloads; a load that fails at any step answers the failing
// code and leaves no singleton, pool block, thread or hook.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/Kernel/KernelText.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/ZwRegistry.h"
#include "Platform/Kernel/tests/Machine.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/ScsiPort9x.h"
#include "Platform/Win9x/Win9xHost.h"
#include "Platform/Win9x/tests/Win9xMachine.h"
#include "QvtDriver/QvtDriver98/DriverEntry9x.h"
#include "QvtDriver/QvtDriver98/FileSystemHookContext.h"
#include "QvtDriver/QvtDriver98/tests/Driver98Doubles.h"
#include "QvtDriver/QvtDriverNT/AdapterFacade.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/ControlFacade.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/DriverImageFactory.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "QvtDriver/QvtDriverNT/MountFacade.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/UnitTable.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/ImpFactory.h"
#include "Shared/Compress/CompressFactory.h"

namespace Qvt::test {
namespace {

using Nt::test::Machine;

// The failure planted in most cases; DriverEntry must answer its ErrorCode.
constexpr CErrorState kFailure(eQvtError_InvalidArgument, 5);
const std::u16string kServices = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

// Every singleton and global of the driver, with whether it exists.
std::string Existing()
{
    // Names are joined by single spaces in a fixed order, so an empty string means nothing exists
    // and a full load equals kEverything exactly.
    std::string text;
    const auto add = [&](const char* name, bool exists) {
        // The separator goes only between names: with just impFactory and holder existing the text
        // is "impFactory holder".
        if (exists)
            text += std::string(text.empty() ? "" : " ") + name;
    };
    add("impFactory", CCommonImpFactory::Instance() != nullptr);
    add("cipherFactory", CCipherFactory::Instance() != nullptr);
    add("compressFactory", CCompressFactory::Instance() != nullptr);
    add("imageFactory", CQvtDriverImageFactory::Instance() != nullptr);
    add("platformFactory", CQvtPlatformFactory::Instance() != nullptr);
    add("holder", CQvtDriverSingletons::Instance() != nullptr);
    add("adapter", CQvtAdapterFacade::Instance() != nullptr);
    add("mapper", CQvtMapperFacade::Instance() != nullptr);
    add("timerList", CQvtTimerList::Instance() != nullptr);
    add("aspi", CQvtAspiFacade::Instance() != nullptr);
    add("control", CQvtControlFacade::Instance() != nullptr);
    add("mount", CQvtMountFacade::Instance() != nullptr);
    add("unitTable", CQvtUnitTable::Instance() != nullptr);
    add("hookContext", CQvtFileSystemHookContext::Instance() != nullptr);
    add("parametersPath", ParametersPath() != nullptr);
    add("driverObject", DriverObject() != nullptr);
    return text;
}

// The names in the order Existing adds them.
const std::string kEverything =
    "impFactory cipherFactory compressFactory imageFactory platformFactory holder adapter mapper timerList aspi "
    "control mount unitTable hookContext parametersPath driverObject";

// A key of the machine's registry by its kernel path, opened; null when it
// is not there.
Nt::HANDLE OpenKey(const std::u16string& path)
{
    std::u16string name = path;
    // Lengths are in bytes, two per UTF-16 unit, with no terminating zero counted.
    Nt::UNICODE_STRING counted{static_cast<Nt::USHORT>(name.size() * 2), static_cast<Nt::USHORT>(name.size() * 2),
                               name.data()};
    Nt::OBJECT_ATTRIBUTES attributes;
    Nt::InitializeObjectAttributes(&attributes, &counted, Nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    Nt::HANDLE key = nullptr;
    // Any failure to open gives null, so a missing key and another failure look the same to
    // callers.
    return Nt::NT_SUCCESS(Nt::ZwOpenKey(&key, Nt::KEY_READ, &attributes)) ? key : nullptr;
}

// Whether the key at `path` holds the value `name` (or, with none, is there).
bool Exists(const std::u16string& path, std::u16string name = {})
{
    const Nt::HANDLE key = OpenKey(path);
    if (key == nullptr)
        return false;
    Nt::UNICODE_STRING counted{static_cast<Nt::USHORT>(name.size() * 2), static_cast<Nt::USHORT>(name.size() * 2),
                               name.data()};
    Nt::ULONG needed = 0;
    // The query passes no buffer; only its status matters, so any answer other than
    // STATUS_OBJECT_NAME_NOT_FOUND, such as buffer too small, counts as the value being there.
    const bool exists = name.empty() || Nt::ZwQueryValueKey(key, &counted, Nt::KeyValuePartialInformation, nullptr,
                                                            0, &needed) != Nt::STATUS_OBJECT_NAME_NOT_FOUND;
    Nt::ZwClose(key);
    return exists;
}

class DriverEntry9xTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The host is reset and the doubles installed before the service exists, so every test
        // loads against the same clean machine and plan.
        W9x::Host::Reset();
        mDoubles = &InstallDoubles98();
        Machine::InstallService(u"Velarquintos");
    }
    void TearDown() override
    {
        // A test may end with the driver loaded; it is unloaded before the doubles come out,
        // because the unload still calls the doubled unload hook and hook context.
        if (mMachine.Loaded()) {
            EXPECT_TRUE(mMachine.UnloadDriver());
        }
        UninstallDoubles98();
    }

    // A load that must fail with `answer`: the machine finds nothing of the
    // system's left, and nothing of the driver's is.
    void ExpectCleanFailure(const char* what, Nt::NTSTATUS answer)
    {
        SCOPED_TRACE(what);
        // Pool blocks and threads are counted before the load, so the check sees only what a
        // failed load left.
        const uint64_t blocks = Machine::PoolBlocks();
        const uint32_t threads = Machine::SystemThreads();
        EXPECT_EQ(mMachine.LoadDriver(&DriverEntry), answer);
        EXPECT_EQ(Machine::PoolBlocks(), blocks) << "pool blocks left";
        EXPECT_EQ(Machine::SystemThreads(), threads) << "threads left";
        EXPECT_EQ(Existing(), "");
        EXPECT_FALSE(FileSystemHookInstalled());
        EXPECT_FALSE(Doubles98().unloadHookInstalled);
        EXPECT_EQ(Nt::Host::FindDevice(u"\\Device\\ScsiPort0"), nullptr);
    }

    Machine mMachine{Nt::Host::EClockMode::Manual, 1.0, W9x::test::Win9x()};
    SDoubles98* mDoubles = nullptr;
};

TEST_F(DriverEntry9xTest, ALoadKeepsItsUnitsUnderTheFixedKeyAndAnUnloadLeavesNothing)
{
    // Loaded from another service key than its own.
    ASSERT_EQ(mMachine.LoadDriver(&DriverEntry, u"qvtarken"), Nt::STATUS_SUCCESS);
    EXPECT_EQ(Existing(), kEverything);
    EXPECT_EQ(mMachine.Driver()->DriverUnload, &DriverUnload);
    ASSERT_NE(ParametersPath(), nullptr);
    EXPECT_EQ(std::u16string(Nt::detail::View(ParametersPath()->View())),
              kServices + u"Velarquintos\\Parameters");
    EXPECT_TRUE(Exists(kServices + u"Velarquintos\\Parameters", u"Configuration"));
    // Nothing is written under the key the driver was loaded from.
    EXPECT_FALSE(Exists(kServices + u"qvtarken\\Parameters"));

    // The packet is zero but for its linkage block, which the supervisor
    // filled.
    const std::vector<W9x::DRIVER_REGISTRATION_PACKET*> packets = W9x::Host::RegisteredPackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], &DriverRegistrationPacket());
    // The packet is copied and its linkage block cleared, so a byte comparison with a zeroed
    // packet checks every other field.
    W9x::DRIVER_REGISTRATION_PACKET rest = *packets[0];
    EXPECT_EQ(rest.LinkageBlock, &IosLinkageBlock());
    rest.LinkageBlock = nullptr;
    const W9x::DRIVER_REGISTRATION_PACKET zero{};
    EXPECT_EQ(std::memcmp(&rest, &zero, sizeof rest), 0);
    EXPECT_NE(IosLinkageBlock().ServiceRoutine, nullptr);

    // The hooks are in; the port wrote no DEVICEMAP entry and the adapter
    // lists no node of its own.
    EXPECT_TRUE(FileSystemHookInstalled());
    EXPECT_TRUE(mDoubles->unloadHookInstalled);
    EXPECT_TRUE(mDoubles->controlInstalled);
    EXPECT_FALSE(Machine::DeviceMapHasPort(mMachine.FirstPort().Number()));
    EXPECT_EQ(CQvtTimerList::Instance()->Count(), 0u);

    // The machine finds nothing left, the hooks came off first, and the units
    // keep their saved list.
    EXPECT_TRUE(mMachine.UnloadDriver());
    EXPECT_EQ(Existing(), "");
    EXPECT_FALSE(FileSystemHookInstalled());
    EXPECT_FALSE(mDoubles->unloadHookInstalled);
    EXPECT_TRUE(Exists(kServices + u"Velarquintos\\Parameters", u"Configuration"));

    // A second load after the unload succeeds and builds everything again.
    ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
    EXPECT_EQ(Existing(), kEverything);
}

TEST_F(DriverEntry9xTest, TheAdapterIsConfiguredAsTheNtBuildsIs)
{
    struct SCase {
        Nt::ULONG offeredLength;
        Nt::ULONG offeredBreaks;
        Nt::ULONG length;
        Nt::ULONG breaks;
    };
    // An unset or larger offer ends at 0x20000 bytes and 17 breaks; a smaller offer such as
    // 0x10000 and 8 is kept as offered.
    const SCase cases[] = {
        {Nt::SP_UNINITIALIZED_VALUE, Nt::SP_UNINITIALIZED_VALUE, 0x20000, 17},
        {0x40000, 64, 0x20000, 17},
        {0x10000, 8, 0x10000, 8},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.offeredLength) + " / " + std::to_string(c.offeredBreaks));
        // The port's offer is set before each load, since the adapter reads it during DriverEntry.
        Nt::Host::SetScsiPortTransferLimits(c.offeredLength, c.offeredBreaks);
        ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
        const Nt::PORT_CONFIGURATION_INFORMATION config =
            Nt::Host::ScsiPortConfiguration(mMachine.FirstPort().Number());
        EXPECT_EQ(config.MaximumTransferLength, c.length);
        EXPECT_EQ(config.NumberOfPhysicalBreaks, c.breaks);
        EXPECT_EQ(config.NumberOfBuses, 1);
        EXPECT_EQ(config.InitiatorBusId[0], 31);
        EXPECT_EQ(config.MaximumNumberOfTargets, 32);
        EXPECT_FALSE(config.ScatterGather);
        EXPECT_TRUE(config.CachesData);
        EXPECT_TRUE(config.MapBuffers);
        EXPECT_TRUE(config.AutoRequestSense);
        EXPECT_EQ(config.AdapterInterfaceType, Nt::Internal);
        // Each case unloads, so the next one loads fresh.
        EXPECT_TRUE(mMachine.UnloadDriver());
    }
}

TEST_F(DriverEntry9xTest, TheWindows9xPortTakesOnlyItsOwnRecord)
{
    const Nt::PDRIVER_OBJECT driver = Nt::Host::CreateDriverObject(u"Velarquintos");
    W9x::CRing0Scope ring0;
    W9x::HW_INITIALIZATION_DATA record{};
    record.AdapterInterfaceType = Nt::Internal;
    record.HwInitialize = [](Nt::PVOID) -> Nt::BOOLEAN { return Nt::TRUE; };
    record.HwStartIo = [](Nt::PVOID, Nt::PSCSI_REQUEST_BLOCK) -> Nt::BOOLEAN { return Nt::TRUE; };
    record.HwFindAdapter = [](Nt::PVOID, Nt::PVOID, Nt::PVOID, Nt::PCHAR, Nt::PPORT_CONFIGURATION_INFORMATION,
                              Nt::PBOOLEAN) -> Nt::ULONG { return Nt::SP_RETURN_NOT_FOUND; };
    // The port answers in turn for each record: the NT record's size gives a revision mismatch,
    // its own size with Isa gives an invalid parameter, and its own size with Internal reaches
    // HwFindAdapter, whose not-found gives no such device.
    record.HwInitializationDataSize = sizeof(Nt::HW_INITIALIZATION_DATA);
    EXPECT_EQ(W9x::ScsiPortInitialize(driver, nullptr, &record, nullptr),
              static_cast<Nt::ULONG>(Nt::STATUS_REVISION_MISMATCH))
        << "the NT record";
    record.HwInitializationDataSize = sizeof record;
    record.AdapterInterfaceType = Nt::Isa;
    EXPECT_EQ(W9x::ScsiPortInitialize(driver, nullptr, &record, nullptr),
              static_cast<Nt::ULONG>(Nt::STATUS_INVALID_PARAMETER));
    // Its own record reaches the miniport, which finds nothing here.
    record.AdapterInterfaceType = Nt::Internal;
    EXPECT_EQ(W9x::ScsiPortInitialize(driver, nullptr, &record, nullptr),
              static_cast<Nt::ULONG>(Nt::STATUS_NO_SUCH_DEVICE));
    // No port was created for the driver by any of the three calls.
    EXPECT_EQ(Nt::Host::FirstScsiPortOf(driver), Nt::SP_UNINITIALIZED_VALUE);
    Nt::Host::DeleteDriverObject(driver);
}

TEST_F(DriverEntry9xTest, EveryFailingStepUndoesTheLoadAndAnswersItsCode)
{
    const Nt::NTSTATUS failureCode = kFailure.ErrorCode();
    struct SCase {
        const char* name;
        void (*plant)(SDoubles98&, Machine&);
        Nt::NTSTATUS answer;
    };
    // Each case plants one failure into a fresh plan or the machine, and its answer is the status
    // DriverEntry must return for it.
    const SCase cases[] = {
        {"image factory", [](SDoubles98& d, Machine&) { d.imageFactory = kFailure; }, failureCode},
        {"platform factory", [](SDoubles98& d, Machine&) { d.platformFactory = false; }, eQvtError_OutOfMemory},
        {"miniport glue", [](SDoubles98& d, Machine&) { d.Construction(EPiece98::Adapter) = kFailure; }, failureCode},
        {"glue start", [](SDoubles98& d, Machine&) { d.Initialization(EPiece98::Adapter) = kFailure; }, failureCode},
        {"buffer mapper",
         [](SDoubles98& d, Machine&) { d.Construction(EPiece98::BufferMapper) = kFailure; }, failureCode},
        {"ASPI layer", [](SDoubles98& d, Machine&) { d.Construction(EPiece98::AspiLayer) = kFailure; }, failureCode},
        {"control hook",
         [](SDoubles98& d, Machine&) { d.Construction(EPiece98::ControlHook) = kFailure; }, failureCode},
        {"mount service",
         [](SDoubles98& d, Machine&) { d.Initialization(EPiece98::MountService) = kFailure; }, failureCode},
        {"file-system hook context",
         [](SDoubles98& d, Machine&) { d.Construction(EPiece98::HookContext) = kFailure; }, failureCode},
        {"context start",
         [](SDoubles98& d, Machine&) { d.Initialization(EPiece98::HookContext) = kFailure; }, failureCode},
        {"file-system hook",
         [](SDoubles98& d, Machine&) { d.hookInstall = CErrorState(eQvtError_DriverIop); }, eQvtError_DriverIop},
        {"unload hook",
         [](SDoubles98& d, Machine&) { d.unloadHookInstall = CErrorState(eQvtError_DriverObject); },
         eQvtError_DriverObject},
        // The port then fails: the adapter was not found.
        {"control hook's installation", [](SDoubles98& d, Machine&) { d.controlInstall = kFailure; },
         Nt::STATUS_DEVICE_CONFIGURATION_ERROR},
        {"port refuses the record", [](SDoubles98&, Machine& m) { m.FailScsiPortInitialize(0xC0000059); },
         static_cast<Nt::NTSTATUS>(0xC0000059)},
        {"exception in a constructor", [](SDoubles98& d, Machine&) { d.throwInMapper = true; },
         Nt::STATUS_DRIVER_INTERNAL_ERROR},
    };
    for (const SCase& c : cases) {
        // InstallDoubles98 resets the record before each plant, so only this case's failure is in
        // place.
        c.plant(InstallDoubles98(), mMachine);
        ExpectCleanFailure(c.name, c.answer);
    }
}

TEST_F(DriverEntry9xTest, EveryAllocationThatFailsUndoesTheLoad)
{
    // The nth pool allocation of a load is failed for n from 1 upward until a load succeeds; the
    // bound stops the loop if it never does.
    for (uint32_t nth = 1;; ++nth) {
        ASSERT_LT(nth, 1000u);
        InstallDoubles98();
        mMachine.FailNthPoolAllocation(nth);
        const Nt::NTSTATUS status = mMachine.LoadDriver(&DriverEntry);
        // Failing is disarmed right after the load, so the checks and the next round run with
        // normal allocation.
        mMachine.FailNthPoolAllocation(0);
        if (status == Nt::STATUS_SUCCESS) {
            // A success at the nth failure means the load made fewer than nth allocations; the
            // loop ends and TearDown unloads it.
            EXPECT_GT(nth, 10u) << "the load makes more than ten blocks";
            break;
        }
        SCOPED_TRACE("allocation " + std::to_string(nth));
        // Any failure status will do here, since the failing step depends on which allocation was
        // hit.
        EXPECT_FALSE(Nt::NT_SUCCESS(status));
        EXPECT_EQ(Existing(), "");
        EXPECT_FALSE(FileSystemHookInstalled());
        EXPECT_FALSE(Doubles98().unloadHookInstalled);
    }
}

} // namespace
} // namespace Qvt::test
