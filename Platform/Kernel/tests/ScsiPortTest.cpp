// The SCSI port with a scripted miniport on a manual clock: registration
// (device, link, DEVICEMAP, dispatch entries, the order of the miniport's
// first calls) and its undoing, one request per unit, completion from the
// miniport's timer and from its own thread, BUSY retries and their bound,
// timer replacement, the rescans, the requests refused before start-I/O, the
// port device's own dispatch, and the stops on a miniport that breaks the
// port's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/SystemThread.h"
#include "Platform/Kernel/tests/Machine.h"
#include "Platform/Kernel/tests/ScriptedMiniport.h"
#include "Platform/Registry/RegKey.h"

namespace Nt {
namespace {

using test::Machine;
using test::ScriptedMiniport;
using test::Srb;
using EAnswer = test::SScriptedTarget::EAnswer;

// Opcode 0x00 in a six-byte CDB with no data phase, so each request's outcome comes only from how
// the script answers its target.
const std::initializer_list<UCHAR> kTestUnitReady = {0x00, 0, 0, 0, 0, 0};

// Each test starts from a fresh script through Reset. TearDown puts the port base back to 0
// because the registration test sets it to 2, and the other tests look up Scsi0 and DEVICEMAP port
// 0.
class ScsiPortTest : public testing::Test {
protected:
    // The fixture's helpers read the script through mScript. A test that calls Reset itself works
    // on the reference Reset returns.
    void SetUp() override { mScript = &ScriptedMiniport::Reset(); }
    void TearDown() override { Host::SetScsiPortBase(0); }

    // Loads the scripted miniport and lets its start-up rescan end.
    void Load()
    {
        // A failing ASSERT in a void helper returns only from Load, and the calling test carries
        // on. Tests that must stop have to check for a fatal failure themselves.
        ASSERT_EQ(mMachine.LoadDriver(&ScriptedMiniport::DriverEntry), STATUS_SUCCESS);
        mPort = mMachine.FirstPort().Number();
        // Five ticks leaves room for targets scripted FromTimer to answer. The registration test
        // sees the start-up rescan finished after two ticks.
        mMachine.Advance(5);
        ASSERT_EQ(Port().Rescans(), 1u);
        // The start-up rescan makes 32 start-I/O calls. Clearing them here means tests see only
        // the calls their own requests cause.
        mScript->starts.clear();
    }

    // A lightweight handle built from the port number that Load recorded, so it is valid only
    // after Load.
    test::Port Port() const { return test::Port(mPort); }

    // The targets of every start-I/O call in call order. Tests compare this list to see which unit
    // was served and when a waiting request was started.
    std::vector<UCHAR> StartedTargets() const
    {
        std::vector<UCHAR> targets;
        for (const test::SStartIoCall& call : mScript->starts)
            targets.push_back(call.targetId);
        return targets;
    }

    // The manual clock and host. Nothing moves on the port's timer until a test calls Advance.
    Machine mMachine;
    ScriptedMiniport* mScript = nullptr;
    // Stays 0 until Load records the first port's number.
    ULONG mPort = 0;
};

TEST_F(ScsiPortTest, RegistrationMakesTheDeviceTheLinkAndTheDeviceMapEntry)
{
    // With the base at 2, this port is numbered 2. ScsiPortCount counts the reserved numbers too:
    // 2 plus this port gives 3, and unloading brings it back to 2.
    Host::SetScsiPortBase(2);
    mScript->targets[0].answer = EAnswer::Now;
    mScript->targets[3].answer = EAnswer::FromTimer;
    ASSERT_EQ(mMachine.LoadDriver(&ScriptedMiniport::DriverEntry), STATUS_SUCCESS);
    const test::Port port = mMachine.FirstPort();
    EXPECT_EQ(port.Number(), 2u);
    EXPECT_EQ(IoGetConfigurationInformation()->ScsiPortCount, 3u);

    PDEVICE_OBJECT device = Host::FindDevice(u"\\Device\\ScsiPort2");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(Host::FindDevice(u"\\??\\SCSI2:"), device);
    EXPECT_EQ(mMachine.Driver()->DeviceObject, device);

    // The port's dispatch entries were in place when the miniport first ran;
    // it was found once and initialised once.
    EXPECT_EQ(mScript->findCalls, 1u);
    // The script's initial findIrql is HIGH_LEVEL, so reading PASSIVE_LEVEL proves the find
    // routine really ran and recorded the IRQL.
    EXPECT_EQ(mScript->findIrql, PASSIVE_LEVEL);
    EXPECT_EQ(mScript->initializeCalls, 1u);
    // The port installs its dispatch entries before it first calls the miniport's find routine.
    // The miniport captured the device-control entry at that moment.
    EXPECT_EQ(mScript->deviceControlAtFind, Host::ScsiPortDispatchRoutine(IRP_MJ_DEVICE_CONTROL));

    Qvt::Registry::CRegKey key;
    ASSERT_EQ(Qvt::Registry::CRegKey::Open(Qvt::Registry::ERegRoot::LocalMachine,
                                           "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 2", Qvt::Registry::ERegAccess::Read,
                                           key),
              Qvt::Registry::ERegStatus::Success);
    // The DEVICEMAP entry must be created volatile, and its Driver value must name the driver.
    EXPECT_TRUE(key.IsVolatile());
    std::string driver;
    ASSERT_EQ(key.QueryString("Driver", driver), Qvt::Registry::ERegStatus::Success);
    EXPECT_EQ(driver, "qvtarken");

    // The start-up rescan asks every target 0 to 31 on LUN 0, as System,
    // and keeps the targets that answered.
    mMachine.Advance(2);
    EXPECT_EQ(port.Rescans(), 1u);
    // The mask has one bit per answering target: target 0 (Now) and target 3 (FromTimer, one tick)
    // give 0x9. The 30 NoDevice targets are left out.
    EXPECT_EQ(port.Targets(), 1u << 0 | 1u << 3);
    ASSERT_EQ(mScript->starts.size(), 32u);
    for (UCHAR target = 0; target < 32; ++target) {
        EXPECT_EQ(mScript->starts[target].targetId, target);
        EXPECT_EQ(mScript->starts[target].lun, 0);
        EXPECT_EQ(mScript->starts[target].processId, kSystemProcessId);
    }

    // Unloading removes the link and the DEVICEMAP entry and gives the port number back.
    EXPECT_TRUE(mMachine.UnloadDriver());
    EXPECT_EQ(Host::FindDevice(u"\\??\\Scsi2:"), nullptr);
    EXPECT_FALSE(Machine::DeviceMapHasPort(2));
    EXPECT_EQ(IoGetConfigurationInformation()->ScsiPortCount, 2u);
}

TEST_F(ScsiPortTest, ARefusedRegistrationLeavesNothingBehind)
{
    // Each case plants one fault before the load and names the status the load must return.
    struct SCase {
        const char* name;
        void (*plant)(ScriptedMiniport&, Machine&);
        NTSTATUS status;
    };
    const SCase cases[] = {
        {"a record of another size",
         [](ScriptedMiniport& s, Machine&) { s.initializationDataSize = sizeof(HW_INITIALIZATION_DATA) - 4; },
         STATUS_REVISION_MISMATCH},
        {"adapter not found", [](ScriptedMiniport& s, Machine&) { s.findAnswer = SP_RETURN_NOT_FOUND; },
         STATUS_NO_SUCH_DEVICE},
        {"adapter error", [](ScriptedMiniport& s, Machine&) { s.findAnswer = SP_RETURN_ERROR; },
         STATUS_DEVICE_CONFIGURATION_ERROR},
        {"initialisation failed", [](ScriptedMiniport& s, Machine&) { s.initializeAnswer = FALSE; },
         STATUS_ADAPTER_HARDWARE_ERROR},
        {"DEVICEMAP not written",
         [](ScriptedMiniport&, Machine&) {
             // Only an OpenKey call whose name ends in "Scsi Port 0" fails. Every other registry
             // open during the load still succeeds.
             Host::FailCallsWhere(
                 Host::ECall::OpenKey, [](std::string_view name) { return name.ends_with("Scsi Port 0"); },
                 STATUS_ACCESS_DENIED);
         },
         STATUS_ACCESS_DENIED},
        {"timer thread not started",
         [](ScriptedMiniport&, Machine& m) { m.FailCall(Host::ECall::CreateSystemThread, 1, STATUS_NO_MEMORY); },
         STATUS_NO_MEMORY},
        {"record refused", [](ScriptedMiniport&, Machine& m) { m.FailScsiPortInitialize(0xC0000059); },
         STATUS_REVISION_MISMATCH},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a new script, so a fault left in the previous case's script
        // cannot leak into this one.
        ScriptedMiniport& script = ScriptedMiniport::Reset();
        c.plant(script, mMachine);
        // The thread count is taken before the load, so a thread left behind by a half-finished
        // registration shows up as a difference.
        const uint32_t threads = Host::SystemThreadCount();
        EXPECT_EQ(mMachine.LoadDriver(&ScriptedMiniport::DriverEntry), c.status);
        // Faults are cleared right after the load, so the checks below and the next case run
        // without them.
        Host::ClearCallFaults();
        EXPECT_EQ(Host::FindDevice(u"\\Device\\ScsiPort0"), nullptr);
        EXPECT_EQ(Host::FindDevice(u"\\??\\Scsi0:"), nullptr);
        EXPECT_FALSE(Machine::DeviceMapHasPort(0));
        EXPECT_EQ(Host::SystemThreadCount(), threads);
        // The miniport records the device-control entry after ScsiPortInitialize returns. Null
        // here means the failed registration put the driver's own table back.
        EXPECT_EQ(script.deviceControlAfterInit, nullptr) << "the dispatch table is the driver's again";
    }
}

TEST_F(ScsiPortTest, AUnitHasOneRequestAtATimeWhileOthersGoOn)
{
    // Both units answer from the timer three ticks after start-I/O and are never BUSY.
    mScript->targets[1] = {EAnswer::FromTimer, 3, 0};
    mScript->targets[2] = {EAnswer::FromTimer, 3, 0};
    Load();

    test::PendingSrb first = Port().Submit(Srb::Scsi(1, kTestUnitReady));
    test::PendingSrb second = Port().Submit(Srb::Scsi(1, kTestUnitReady));
    test::PendingSrb other = Port().Submit(Srb::Scsi(2, kTestUnitReady));
    Port().Settle();
    // Only the first request of each unit has started. The second request to target 1 waits while
    // the first is outstanding, but target 2's request is not held up by it.
    EXPECT_EQ(StartedTargets(), (std::vector<UCHAR>{1, 2}));

    // Completed from the miniport's timer on the third tick, not before.
    mMachine.Advance(2);
    EXPECT_FALSE(first.Done());
    mMachine.Advance(1);
    EXPECT_TRUE(first.Done());
    EXPECT_TRUE(other.Done());
    EXPECT_EQ(StartedTargets(), (std::vector<UCHAR>{1, 2, 1}));
    EXPECT_FALSE(second.Done());
    // The second request needs its own three ticks, counted from the tick it started.
    mMachine.Advance(3);
    EXPECT_TRUE(second.Done());
    EXPECT_EQ(first.Finish().srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(second.Finish().srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(other.Finish().srbStatus, SRB_STATUS_SUCCESS);
}

// The request start-I/O left outstanding last.
PSCSI_REQUEST_BLOCK gHeld = nullptr;

// Runs under ScsiPortSynchronizeAccess with the held SRB as context. Marking the SRB successful
// and notifying RequestComplete here is legal because this is a port callback.
void CompleteHeld(PVOID extension, PVOID context)
{
    auto* srb = static_cast<PSCSI_REQUEST_BLOCK>(context);
    srb->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, extension, srb);
}

TEST_F(ScsiPortTest, AMiniportsOwnThreadCompletesARequestAtOnceThroughSynchronizedAccess)
{
    Load();
    // gHeld is a global because startIo is a plain function pointer: the captureless lambda cannot
    // hold state. A previous test may have left a value in it.
    gHeld = nullptr;
    // Start-I/O keeps the SRB outstanding and asks for the next request at once. The test then
    // shows the unit still gets only one request at a time.
    mScript->startIo = [](PVOID extension, PSCSI_REQUEST_BLOCK srb) {
        gHeld = srb;
        ScsiPortNotification(NextRequest, extension);
    };
    test::PendingSrb first = Port().Submit(Srb::Scsi(3, kTestUnitReady));
    test::PendingSrb second = Port().Submit(Srb::Scsi(3, kTestUnitReady));
    Port().Settle();
    // The first SRB is copied because starting the second request overwrites gHeld.
    const PSCSI_REQUEST_BLOCK firstSrb = gHeld;
    ASSERT_NE(firstSrb, nullptr);

    // The clock stands still: the request ends in the call, and the unit's
    // next one starts there.
    EXPECT_EQ(ScsiPortSynchronizeAccess(mScript->deviceExtension, &CompleteHeld, firstSrb), TRUE);
    EXPECT_TRUE(first.Done());
    ASSERT_NE(gHeld, firstSrb);
    EXPECT_FALSE(second.Done());
    EXPECT_EQ(StartedTargets(), (std::vector<UCHAR>{3, 3}));
    int unknown = 0;
    // An extension that belongs to no port makes the call return FALSE without running
    // CompleteHeld, so the second request stays open.
    EXPECT_EQ(ScsiPortSynchronizeAccess(&unknown, &CompleteHeld, gHeld), FALSE) << "no port has that extension";
    EXPECT_FALSE(second.Done());
    EXPECT_EQ(ScsiPortSynchronizeAccess(mScript->deviceExtension, &CompleteHeld, gHeld), TRUE);
    EXPECT_EQ(first.Finish().srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(second.Finish().srbStatus, SRB_STATUS_SUCCESS);

    // A stopped adapter runs nothing of its miniport's again.
    test::PendingSrb third = Port().Submit(Srb::Scsi(3, kTestUnitReady));
    Port().Settle();
    Host::StopScsiPorts(mMachine.Driver());
    bool ran = false;
    EXPECT_EQ(ScsiPortSynchronizeAccess(
                  mScript->deviceExtension, [](PVOID, PVOID context) { *static_cast<bool*>(context) = true; }, &ran),
              FALSE);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(mMachine.UnloadDriver());
    // Unloading finishes the still-outstanding third request as aborted.
    EXPECT_EQ(third.Finish().srbStatus, SRB_STATUS_ABORTED);
}

TEST_F(ScsiPortTest, BusyGoesBackToTheUnitEachTickUpToTheBound)
{
    mScript->targets[4].answer = EAnswer::Now;
    mScript->targets[5].answer = EAnswer::Now;
    Load();
    // The counters are set after Load, so the start-up rescan's requests to targets 4 and 5 were
    // not answered BUSY.
    mScript->busyLeft[4] = 2;
    mScript->busyLeft[5] = 1000;

    test::PendingSrb twice = Port().Submit(Srb::Scsi(4, kTestUnitReady));
    Port().Settle();
    // Trace: at tick 0 the answer is BUSY (2 left, then 1). At tick 1 the retry is BUSY again (now
    // 0). At tick 2 the retry succeeds. That makes three start-I/O calls for one request.
    EXPECT_FALSE(twice.Done()) << "a BUSY answer waits a tick";
    mMachine.Advance(1);
    EXPECT_FALSE(twice.Done());
    mMachine.Advance(1);
    EXPECT_TRUE(twice.Done());
    EXPECT_EQ(twice.Finish().srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(mScript->starts.size(), 3u);

    mScript->starts.clear();
    // Target 5 is always BUSY. The port stops after kScsiPortBusyRetries retries and completes the
    // request as BUSY, so the count is the first try plus the retries.
    const test::SrbResult always = Port().Execute(Srb::Scsi(5, kTestUnitReady));
    EXPECT_EQ(always.srbStatus, SRB_STATUS_BUSY);
    EXPECT_EQ(mScript->starts.size(), Host::kScsiPortBusyRetries + 1);
}

// Which timer routine ran, in order.
std::vector<char> gTimerRuns;

// Timer routines are plain function pointers, so each one records its run in a global.
void TimerA(PVOID)
{
    gTimerRuns.push_back('A');
}

void TimerB(PVOID)
{
    gTimerRuns.push_back('B');
}

TEST_F(ScsiPortTest, ANewTimerRequestReplacesTheOneBeforeAndZeroCancels)
{
    // The scripted miniport otherwise arms its own timer from HwInitialize on. That request would
    // replace the TimerA and TimerB requests this test makes.
    mScript->tickEveryMillisecond = false;
    for (UCHAR target = 0; target < 32; ++target)
        mScript->targets[target].answer = EAnswer::Now;
    Load();
    gTimerRuns.clear();

    mScript->startIo = [](PVOID extension, PSCSI_REQUEST_BLOCK srb) {
        // The request for B replaces the earlier one for A. After one tick nothing has run. By the
        // tenth tick only B has run, and only once.
        ScsiPortNotification(RequestTimerCall, extension, &TimerA, 5000UL);
        ScsiPortNotification(RequestTimerCall, extension, &TimerB, 2000UL);
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, extension, srb);
        ScsiPortNotification(NextRequest, extension);
    };
    EXPECT_EQ(Port().Execute(Srb::Scsi(0, kTestUnitReady)).srbStatus, SRB_STATUS_SUCCESS);
    mMachine.Advance(1);
    EXPECT_TRUE(gTimerRuns.empty());
    mMachine.Advance(9);
    EXPECT_EQ(gTimerRuns, std::vector<char>{'B'});

    mScript->startIo = [](PVOID extension, PSCSI_REQUEST_BLOCK srb) {
        ScsiPortNotification(RequestTimerCall, extension, &TimerA, 1000UL);
        // A zero value cancels the A request made just before. Ten ticks later the record still
        // holds only the earlier B, so neither timer fires again.
        ScsiPortNotification(RequestTimerCall, extension, &TimerA, 0UL);
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, extension, srb);
        ScsiPortNotification(NextRequest, extension);
    };
    EXPECT_EQ(Port().Execute(Srb::Scsi(0, kTestUnitReady)).srbStatus, SRB_STATUS_SUCCESS);
    mMachine.Advance(10);
    EXPECT_EQ(gTimerRuns, std::vector<char>{'B'});
}

TEST_F(ScsiPortTest, EachBusChangeBringsOneRescan)
{
    mScript->targets[0].answer = EAnswer::Now;
    Load();
    EXPECT_EQ(Port().Targets(), 1u);

    mScript->targets[7].answer = EAnswer::Now;
    // Target 7 now answers, and the next tick reports a bus change. Exactly one rescan follows:
    // all 32 targets are asked again as System, and the mask gains bit 7.
    mScript->busChangeWanted = true;
    mMachine.Advance(3);
    EXPECT_EQ(mScript->busChanges, 1u);
    EXPECT_EQ(Port().Rescans(), 2u);
    EXPECT_EQ(Port().Targets(), 1u << 0 | 1u << 7);
    EXPECT_EQ(mScript->starts.size(), 32u);
    for (const test::SStartIoCall& call : mScript->starts)
        EXPECT_EQ(call.processId, kSystemProcessId);
    // Ten more ticks bring no further rescan, so a bus change is reported once.
    mMachine.Advance(10);
    EXPECT_EQ(Port().Rescans(), 2u);
}

TEST_F(ScsiPortTest, OverlongCdbsAndTransfersNeverReachTheMiniport)
{
    mScript->targets[0].answer = EAnswer::Now;
    Load();

    // A 17-byte CDB exceeds the 16-byte limit, and 0x10001 is one byte over maximumTransferLength.
    // Both are refused before start-I/O, so starts stays empty.
    EXPECT_EQ(Port().Execute(Srb::Scsi(0, kTestUnitReady).CdbLength(17)).srbStatus, SRB_STATUS_INVALID_REQUEST);
    EXPECT_EQ(Port().Execute(Srb::Scsi(0, {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}).In(0x10001)).srbStatus,
              SRB_STATUS_INVALID_REQUEST);
    EXPECT_TRUE(mScript->starts.empty());

    // Exactly maximumTransferLength is accepted. The scripted answer fills read data with the
    // target's number, which is zeros for target 0 (the INQUIRY to target 6 below comes back as
    // sixes).
    const test::SrbResult largest = Port().Execute(Srb::Scsi(0, {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}).In(0x10000));
    EXPECT_EQ(largest.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(largest.dataLength, 0x10000u);
    EXPECT_EQ(largest.data, std::vector<UCHAR>(0x10000, 0));
    EXPECT_EQ(mScript->starts.size(), 1u);
}

TEST_F(ScsiPortTest, StartIoRunsAtDispatchLevelForTheSendersProcessWithAPoisonedExtension)
{
    mScript->targets[6].answer = EAnswer::Now;
    Load();
    // From(4321) makes the request's sender process 4321, and start-I/O must see that process id.
    const test::SrbResult result = Port().Execute(Srb::Scsi(6, {0x12, 0, 0, 0, 36, 0}).In(36).From(4321));
    EXPECT_EQ(result.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(result.data, std::vector<UCHAR>(36, 6));
    ASSERT_EQ(mScript->starts.size(), 1u);
    EXPECT_EQ(mScript->starts[0].processId, 4321u);
    // The extension still holds the port's poison bytes when start-I/O runs, so the port never
    // cleared it.
    EXPECT_TRUE(mScript->starts[0].extensionPoisoned);
    // Callbacks run under the port's lock, at dispatch level.
    EXPECT_EQ(mScript->starts[0].irql, DISPATCH_LEVEL);
    mMachine.Advance(1);
    // timerIrql starts at PASSIVE_LEVEL, so DISPATCH_LEVEL here proves the miniport's timer ran
    // and was called at that level.
    EXPECT_EQ(mScript->timerIrql, DISPATCH_LEVEL);
}

TEST_F(ScsiPortTest, ThePortDeviceServesCreateCloseAndMiniportControlOnly)
{
    Load();
    PFILE_OBJECT first = nullptr;
    PFILE_OBJECT second = nullptr;
    // The two handles are opened by processes 77 and 78. A miniport request carries its opener's
    // process id.
    ASSERT_EQ(Host::OpenDevice(u"\\??\\Scsi0:", GENERIC_READ | GENERIC_WRITE, 77, &first), STATUS_SUCCESS);
    ASSERT_EQ(Host::OpenDevice(u"\\??\\Scsi0:", GENERIC_READ | GENERIC_WRITE, 78, &second), STATUS_SUCCESS);

    // A header plus 16 bytes. The last byte is set to 0x42, so comparing the recorded data shows
    // the whole buffer reached the miniport.
    std::vector<UCHAR> buffer(sizeof(SRB_IO_CONTROL) + 16, 0);
    reinterpret_cast<SRB_IO_CONTROL*>(buffer.data())->HeaderLength = sizeof(SRB_IO_CONTROL);
    buffer.back() = 0x42;
    std::vector<UCHAR> answer(buffer.size(), 0);
    ULONG returned = 0;
    EXPECT_EQ(Host::DeviceIoControl(first, IOCTL_SCSI_MINIPORT, buffer.data(), static_cast<ULONG>(buffer.size()),
                                    answer.data(), static_cast<ULONG>(answer.size()), &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, buffer.size());
    // The scripted miniport sets ReturnCode to 7. The port returns the whole buffer to the caller.
    EXPECT_EQ(reinterpret_cast<SRB_IO_CONTROL*>(answer.data())->ReturnCode, 7u);
    ASSERT_EQ(mScript->starts.size(), 1u);
    EXPECT_EQ(mScript->starts[0].function, SRB_FUNCTION_IO_CONTROL);
    // The port sends the IO_CONTROL SRB to target 31, from the process that opened the first
    // handle.
    EXPECT_EQ(mScript->starts[0].targetId, 31);
    EXPECT_EQ(mScript->starts[0].processId, 77u);
    EXPECT_EQ(mScript->starts[0].data, buffer);

    // Ten bytes is shorter than an SRB_IO_CONTROL header, so the request is refused. Any other
    // control code is not served.
    EXPECT_EQ(Host::DeviceIoControl(second, IOCTL_SCSI_MINIPORT, buffer.data(), 10, answer.data(), 10, &returned),
              STATUS_INVALID_PARAMETER);
    const ULONG otherCode = CTL_CODE(IOCTL_SCSI_BASE, 0x0403, METHOD_BUFFERED, FILE_READ_ACCESS);
    EXPECT_EQ(Host::DeviceIoControl(second, otherCode, buffer.data(), 44, answer.data(), 44, &returned),
              STATUS_INVALID_DEVICE_REQUEST);
    Host::CloseDevice(first);
    Host::CloseDevice(second);

    PFILE_OBJECT readOnly = nullptr;
    ASSERT_EQ(Host::OpenDevice(u"\\??\\Scsi0:", GENERIC_READ, 79, &readOnly), STATUS_SUCCESS);
    // A handle opened for reading only may not send miniport control.
    EXPECT_EQ(Host::DeviceIoControl(readOnly, IOCTL_SCSI_MINIPORT, buffer.data(), 44, answer.data(), 44, &returned),
              STATUS_ACCESS_DENIED);
    Host::CloseDevice(readOnly);
}

using ScsiPortDeathTest = ScsiPortTest;

TEST_F(ScsiPortDeathTest, AMiniportThatBreaksThePortsRulesStopsTheKernel)
{
    // The threadsafe style re-runs the test binary for each death. Each block therefore calls Load
    // in a fresh process, and the parent's fixture is never touched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Called from the test thread, outside any port callback, the notification stops the kernel.
    EXPECT_DEATH(
        {
            Load();
            ScsiPortNotification(NextRequest, mScript->deviceExtension);
        },
        "STOP 0x000000C4 SCSI_PORT_NOTIFICATION_OUTSIDE_CALLBACK: ScsiPortNotification type 1");
    EXPECT_DEATH(
        {
            Load();
            mScript->startIo = [](PVOID extension, PSCSI_REQUEST_BLOCK srb) {
                srb->SrbStatus = SRB_STATUS_SUCCESS;
                ScsiPortNotification(RequestComplete, extension, srb);
                // Completing the same SRB twice stops the kernel: after the first completion it is
                // no longer outstanding.
                ScsiPortNotification(RequestComplete, extension, srb);
            };
            Port().Execute(Srb::Scsi(0, kTestUnitReady));
        },
        "SCSI_PORT_REQUEST_NOT_OUTSTANDING: RequestComplete of SRB");
    EXPECT_DEATH(
        {
            Load();
            mScript->startIo = [](PVOID extension, PSCSI_REQUEST_BLOCK srb) {
                // This writes one byte past the sense buffer. With the port's 18-byte buffer, the
                // stop message counts 19 bytes.
                std::memset(srb->SenseInfoBuffer, 0x70, srb->SenseInfoBufferLength + 1u);
                srb->SrbStatus = SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID;
                ScsiPortNotification(RequestComplete, extension, srb);
                ScsiPortNotification(NextRequest, extension);
            };
            Port().Execute(Srb::Scsi(0, kTestUnitReady));
        },
        "SCSI_PORT_SENSE_OVERRUN: the miniport wrote 19 bytes into a sense buffer of 18");
}

} // namespace
} // namespace Nt
