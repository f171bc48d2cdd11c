// The driver entry on the test machine: a load builds every factory and
// singleton and registers the adapter; an unload leaves nothing; and a load
// that fails at any step, or meets an exception, answers 0xC0000183 and
// leaves no pool block, thread, DEVICEMAP entry, hook or singleton behind.
#include <gtest/gtest.h>

#include <string>

#include "Platform/Kernel/KernelText.h"
#include "Platform/Kernel/tests/Machine.h"
#include "QvtDriver/QvtDriverNT/AdapterFacade.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/ControlFacade.h"
#include "QvtDriver/QvtDriverNT/DriverEntry.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "QvtDriver/QvtDriverNT/MountFacade.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/tests/DriverFakes.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Compress/CompressFactory.h"

namespace Qvt::test {
namespace {

using Nt::test::Machine;

constexpr Nt::NTSTATUS kLoadFailed = Nt::STATUS_DRIVER_INTERNAL_ERROR;
constexpr CErrorState kFailure(eQvtError_InvalidArgument, 5);

// Every factory and singleton, with whether it exists.
std::string Existing()
{
    std::string text;
    // The lambda puts a space before a name only when text already holds one, so if only the first
    // two objects exist the result is "impFactory cipherFactory", and absent ones leave no gap, so
    // the whole state compares as one string against kEverything or "".
    const auto add = [&](const char* name, bool exists) {
        if (exists)
            text += std::string(text.empty() ? "" : " ") + name;
    };
    add("impFactory", CCommonImpFactoryNT::Instance() != nullptr);
    add("cipherFactory", CCipherFactory::Instance() != nullptr);
    add("compressFactory", CCompressFactory::Instance() != nullptr);
    // The image factory is seen through the fake world's own flag, not an Instance() accessor.
    add("imageFactory", FakeWorld::Current().imageFactory);
    add("platformFactory", CQvtPlatformFactory::Instance() != nullptr);
    add("set", CQvtDriverSingletons::Instance() != nullptr);
    add("adapter", CQvtAdapterFacade::Instance() != nullptr);
    add("mapper", CQvtMapperFacade::Instance() != nullptr);
    add("timerList", CQvtTimerList::Instance() != nullptr);
    add("aspi", CQvtAspiFacade::Instance() != nullptr);
    add("control", CQvtControlFacade::Instance() != nullptr);
    add("mount", CQvtMountFacade::Instance() != nullptr);
    add("unitTable", CQvtUnitTable::Instance() != nullptr);
    // The entry's stored globals are listed too, so an unload or a failed load must clear the
    // parameters path, driver object and device extension as well as the singletons.
    add("parametersPath", ParametersPath() != nullptr);
    add("driverObject", DriverObject() != nullptr);
    add("deviceExtension", AdapterDeviceExtension() != nullptr);
    return text;
}

// The names must stay in the same order as the add calls in Existing, since the comparison is of
// whole strings.
const std::string kEverything =
    "impFactory cipherFactory compressFactory imageFactory platformFactory set adapter mapper timerList aspi "
    "control mount unitTable parametersPath driverObject deviceExtension";

class DriverEntryTest : public testing::Test {
protected:
    // Each test starts with a freshly installed fake world, which Existing and the fakes read
    // through FakeWorld::Current.
    void SetUp() override { mWorld = &FakeWorld::Install(); }
    void TearDown() override
    {
        // A test that stops early with the driver still loaded is unloaded here, and that unload
        // must itself succeed.
        if (mMachine.Loaded()) {
            EXPECT_TRUE(mMachine.UnloadDriver());
        }
        FakeWorld::Uninstall();
    }

    // A load that must fail: it answers 0xC0000183 and leaves nothing.
    void ExpectCleanFailure(const char* what)
    {
        SCOPED_TRACE(what);
        // The counts are taken before the load, so the comparisons afterwards measure only what
        // this one load left behind.
        const uint64_t blocks = Machine::PoolBlocks();
        const uint32_t threads = Machine::SystemThreads();
        EXPECT_EQ(mMachine.LoadDriver(&DriverEntry), kLoadFailed);
        EXPECT_EQ(Machine::PoolBlocks(), blocks) << "pool blocks left";
        EXPECT_EQ(Machine::SystemThreads(), threads) << "threads left";
        EXPECT_FALSE(Machine::DeviceMapHasPort(0));
        // Besides the DEVICEMAP entry, no device object under this name may survive the failed
        // load.
        EXPECT_EQ(Nt::Host::FindDevice(u"\\Device\\ScsiPort0"), nullptr);
        EXPECT_EQ(Existing(), "");
    }

    Machine mMachine;
    FakeWorld* mWorld = nullptr;
};

TEST_F(DriverEntryTest, ALoadBuildsEverythingAndAnUnloadTakesItAllDown)
{
    // ASSERT stops the test on a failed load, before the checks below rely on the singletons
    // existing.
    ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
    EXPECT_EQ(Existing(), kEverything);
    EXPECT_EQ(DriverObject(), mMachine.Driver());
    EXPECT_EQ(mMachine.Driver()->DriverUnload, &DriverUnload);

    // Exactly the path handed to the entry, then "\Parameters".
    ASSERT_NE(ParametersPath(), nullptr);
    EXPECT_EQ(std::u16string(Nt::detail::View(ParametersPath()->View())),
              mMachine.RegistryPath() + u"\\Parameters");

    // No saved units: one disk and then one CD unit were made and saved.
    EXPECT_EQ(mWorld->created, (std::vector<bool>{true, false}));
    // Two units were made but one save is expected, so both are written by a single save.
    EXPECT_EQ(mWorld->saves, 1u);

    // The hook sits in front of the port's own routine.
    EXPECT_EQ(mMachine.Driver()->MajorFunction[Nt::IRP_MJ_DEVICE_CONTROL], &FakeHookRoutine);
    // The hook keeps the port's original device-control routine so it can pass requests on, and
    // that saved routine must be exactly the port's own.
    EXPECT_EQ(SavedDeviceControl(), Nt::Host::ScsiPortDispatchRoutine(Nt::IRP_MJ_DEVICE_CONTROL));
    // The port number is taken from the machine rather than assumed.
    EXPECT_TRUE(Machine::DeviceMapHasPort(mMachine.FirstPort().Number()));

    // The adapter's periodic node keeps the port's timer armed.
    EXPECT_EQ(CQvtTimerList::Instance()->Count(), 1u);
    EXPECT_TRUE(CQvtTimerList::Instance()->IsArmed());

    // After the unload every object and the DEVICEMAP entry must be gone, which is what lets the
    // same system load the driver again.
    EXPECT_TRUE(mMachine.UnloadDriver());
    EXPECT_EQ(Existing(), "");
    EXPECT_FALSE(Machine::DeviceMapHasPort(0));

    // And the driver loads again in the same system.
    ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
    EXPECT_EQ(Existing(), kEverything);
}

TEST_F(DriverEntryTest, SavedUnitsAreLoadedInsteadOfTheDefaults)
{
    ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
    EXPECT_TRUE(mMachine.UnloadDriver());
    // The counters are cleared so the checks below see only the second load.
    mWorld->created.clear();
    mWorld->saves = 0;
    // With loadAnswer back to its default, the second load is expected to find the saved units, so
    // it neither creates nor saves any.
    mWorld->loadAnswer = {};
    ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
    EXPECT_TRUE(mWorld->created.empty());
    EXPECT_EQ(mWorld->saves, 0u);
}

TEST_F(DriverEntryTest, EveryFailingStepUndoesTheLoad)
{
    struct SCase {
        const char* name;
        void (*plant)(FakeWorld&, Machine&);
        bool found = false; // the failure came after the port found the adapter
    };
    // Each case plants exactly one fault in the fakes or the machine before a fresh load, and a
    // case's found flag is true only where the failure comes after both default units were made.
    const SCase cases[] = {
        {"image factory", [](FakeWorld& w, Machine&) { w.Fault(EPiece::ImageFactory).construction = kFailure; }},
        {"platform factory", [](FakeWorld& w, Machine&) { w.Fault(EPiece::PlatformFactory).construction = kFailure; }},
        {"adapter", [](FakeWorld& w, Machine&) { w.Fault(EPiece::Adapter).construction = kFailure; }},
        {"adapter initialise", [](FakeWorld& w, Machine&) { w.Fault(EPiece::Adapter).initialize = kFailure; }},
        {"mapper", [](FakeWorld& w, Machine&) { w.Fault(EPiece::Mapper).construction = kFailure; }},
        {"ASPI layer", [](FakeWorld& w, Machine&) { w.Fault(EPiece::Aspi).construction = kFailure; }},
        {"ASPI initialise", [](FakeWorld& w, Machine&) { w.Fault(EPiece::Aspi).initialize = kFailure; }},
        {"control hook", [](FakeWorld& w, Machine&) { w.Fault(EPiece::Control).construction = kFailure; }},
        {"mount service", [](FakeWorld& w, Machine&) { w.Fault(EPiece::Mount).initialize = kFailure; }},
        {"unit table", [](FakeWorld& w, Machine&) { w.Fault(EPiece::UnitTable).construction = kFailure; }},
        {"unit table initialise", [](FakeWorld& w, Machine&) { w.Fault(EPiece::UnitTable).initialize = kFailure; }},
        {"port refuses the record", [](FakeWorld&, Machine& m) { m.FailScsiPortInitialize(0xC0000059); }},
        {"no units and none made",
         [](FakeWorld& w, Machine&) {
             // Loading saved units and creating the defaults both fail, so the load ends up with
             // no unit at all.
             w.loadAnswer = CErrorState(eQvtError_RegistryOperation);
             w.createAnswer = CErrorState(eQvtError_NoTargetId);
         }},
        // The adapter was found, hooked and ticking when the port failed.
        {"DEVICEMAP not written",
         [](FakeWorld&, Machine&) {
             // Only the open of a key whose name ends in "Scsi Port 0" fails, so every earlier
             // registry step still works.
             Nt::Host::FailCallsWhere(
                 Nt::Host::ECall::OpenKey, [](std::string_view name) { return name.ends_with("Scsi Port 0"); },
                 Nt::STATUS_ACCESS_DENIED);
         },
         true},
        {"port thread not started",
         [](FakeWorld&, Machine& m) { m.FailCall(Nt::Host::ECall::CreateSystemThread, 1, Nt::STATUS_NO_MEMORY); },
         true},
        {"exception in a constructor", [](FakeWorld& w, Machine&) { w.Fault(EPiece::Mapper).throws = true; }},
        {"exception in the image factory", [](FakeWorld& w, Machine&) { w.Fault(EPiece::ImageFactory).throws = true; }},
    };
    for (const SCase& c : cases) {
        // A fresh fake world per case drops the faults planted by the case before.
        FakeWorld& world = FakeWorld::Install();
        c.plant(world, mMachine);
        ExpectCleanFailure(c.name);
        // Two created units serve as the sign that the load got past the port finding the adapter,
        // and only the cases marked found expect them.
        EXPECT_EQ(world.created.size() == 2, c.found) << c.name;
        // Host call faults outlive the fake world, so they are cleared here before the next case.
        Nt::Host::ClearCallFaults();
    }
}

TEST_F(DriverEntryTest, EveryAllocationThatFailsUndoesTheLoad)
{
    // The load's driver allocations fail one by one, from the path string's
    // first on, until a load gets through.
    for (uint32_t nth = 1;; ++nth) {
        // The cap makes a load that never gets through fail the test instead of looping forever.
        ASSERT_LT(nth, 1000u);
        FakeWorld::Install();
        const uint64_t blocks = Machine::PoolBlocks();
        // Only the nth pool allocation of this load fails, and the setting is reset with 0 right
        // after the load, before the checks run.
        mMachine.FailNthPoolAllocation(nth);
        const Nt::NTSTATUS status = mMachine.LoadDriver(&DriverEntry);
        mMachine.FailNthPoolAllocation(0);
        // Success means nth went past every allocation the load makes; if the load makes twelve,
        // rounds one to twelve fail and round thirteen succeeds, and TearDown unloads that last
        // load.
        if (status == Nt::STATUS_SUCCESS) {
            EXPECT_GT(nth, 10u) << "the load makes more than ten blocks";
            break;
        }
        SCOPED_TRACE("allocation " + std::to_string(nth));
        // Whichever allocation failed, the load must answer the same status and leave no block,
        // DEVICEMAP entry or object behind.
        EXPECT_EQ(status, kLoadFailed);
        EXPECT_EQ(Machine::PoolBlocks(), blocks);
        EXPECT_FALSE(Machine::DeviceMapHasPort(0));
        EXPECT_EQ(Existing(), "");
    }
}

TEST_F(DriverEntryTest, CreatingASingletonTwiceMakesOneObject)
{
    // The imp factory is created before the timer list and destroyed after it.
    ASSERT_TRUE(CCommonImpFactoryNT::CreateInstance().IsntError());
    // The baseline is taken after the imp factory exists, so the counts below cover only the timer
    // list.
    const uint64_t blocks = Machine::PoolBlocks();
    ASSERT_TRUE(CQvtTimerList::CreateInstance().IsntError());
    CQvtTimerList* first = CQvtTimerList::Instance();
    const uint64_t madeOnce = Machine::PoolBlocks();
    EXPECT_GT(madeOnce, blocks);
    // A second CreateInstance still reports success, but it must hand back the same object and
    // allocate no further block.
    ASSERT_TRUE(CQvtTimerList::CreateInstance().IsntError());
    EXPECT_EQ(CQvtTimerList::Instance(), first);
    EXPECT_EQ(Machine::PoolBlocks(), madeOnce);
    CQvtTimerList::DestroyInstance();
    // A second DestroyInstance must do nothing more, so the instance stays null and the pool count
    // returns to the baseline.
    CQvtTimerList::DestroyInstance();
    EXPECT_EQ(CQvtTimerList::Instance(), nullptr);
    EXPECT_EQ(Machine::PoolBlocks(), blocks);
    CCommonImpFactoryNT::DestroyInstance();
}

} // namespace
} // namespace Qvt::test
