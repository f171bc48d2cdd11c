// The miniport frame on the test machine, with fake units: the adapter's
// configuration, its answer to the port's adapter control, the routing of
// every request that start-I/O receives (sense bytes checked by
// sg_decode_sense), bus resets, bus changes, and a request that a unit
// finishes on its worker and the timer completes.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/tests/Machine.h"
#include "QvtDriver/QvtDriverNT/AdapterFacade.h"
#include "QvtDriver/QvtDriverNT/DriverEntry.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/tests/DriverFakes.h"

namespace Qvt::test {
namespace {

using Nt::test::Machine;
using Nt::test::Srb;
using Nt::test::SrbResult;

// Six-byte CDBs with the opcode in byte 0. READ(6) asks for one block in byte 4, and INQUIRY gives
// an allocation length of 36 in byte 4.
const std::initializer_list<Nt::UCHAR> kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
const std::initializer_list<Nt::UCHAR> kRead6 = {0x08, 0, 0, 0, 1, 0};
const std::initializer_list<Nt::UCHAR> kInquiry = {0x12, 0, 0, 0, 36, 0};

// What sg_decode_sense (sg3-utils) makes of sense bytes.
std::string DecodeSense(const std::vector<Nt::UCHAR>& sense)
{
    // The command line is the tool name followed by each byte in hex, so {0x70, 0, 0x05} becomes
    // "sg_decode_sense 70 0 5". Because stderr is merged into the pipe, the tool's complaints come
    // back in the text too.
    std::ostringstream command;
    command << "sg_decode_sense";
    for (Nt::UCHAR byte : sense)
        command << ' ' << std::hex << static_cast<int>(byte);
    command << " 2>&1";
    std::string text;
    FILE* pipe = ::popen(command.str().c_str(), "r");
    // If the pipe fails to open, the returned text contains none of the phrases the test looks
    // for, so those checks fail and print this message.
    if (pipe == nullptr)
        return "sg_decode_sense did not run";
    char chunk[256];
    // Reading stops when fread returns 0, which happens at the end of the tool's output.
    while (size_t read = std::fread(chunk, 1, sizeof chunk, pipe))
        text.append(chunk, read);
    ::pclose(pipe);
    return text;
}

class MiniportTest : public testing::Test {
protected:
    void SetUp() override { mWorld = &FakeWorld::Install(); }

    void TearDown() override
    {
        // Unloading comes before Uninstall because the units are owned by the world and live only
        // while the driver is loaded.
        if (mMachine.Loaded()) {
            EXPECT_TRUE(Unload());
        }
        FakeWorld::Uninstall();
    }

    // Loads the driver with a unit at target 0, which the port then finds.
    void Load()
    {
        // mUnit is set only when the world calls this hook. The hook registers the first unit at
        // target 0 and keeps a pointer to it.
        mWorld->makeUnits = [this](FakeWorld& world) {
            mUnit = &world.Own(0, std::make_unique<CFakeUnit>());
        };
        ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
        // One tick lets the port run its first rescan, and the next line checks that exactly one
        // happened.
        mMachine.Advance(1);
        ASSERT_EQ(Port().Rescans(), 1u);
        // Drops what the rescan sent to the unit, so later checks count only the test's own
        // requests.
        mUnit->received.clear();
    }

    // Units live while the driver is loaded.
    CFakeUnit& AddUnit(uint8_t target) { return mWorld->Own(target, std::make_unique<CFakeUnit>()); }

    testing::AssertionResult Unload()
    {
        // Cleared first so that no pointer is kept to a unit that does not outlive the driver.
        mUnit = nullptr;
        return mMachine.UnloadDriver();
    }

    Nt::test::Port Port() const { return mMachine.FirstPort(); }

    Machine mMachine;
    FakeWorld* mWorld = nullptr;
    CFakeUnit* mUnit = nullptr;
};

TEST_F(MiniportTest, TheAdapterKeepsTheTransferLimitsThePortCanServe)
{
    struct SCase {
        Nt::ULONG offeredLength;
        Nt::ULONG offeredBreaks;
        Nt::ULONG length;
        Nt::ULONG breaks;
    };
    // Offers above 0x20000 bytes and 17 breaks are cut back to those limits, and uninitialized
    // offers get the same values. For example, 0x40000/18 leaves 0x20000/17.
    const SCase cases[] = {
        {0x10000, 16, 0x10000, 16},
        {0x20000, 17, 0x20000, 17},
        {0x40000, 18, 0x20000, 17},
        {Nt::SP_UNINITIALIZED_VALUE, Nt::SP_UNINITIALIZED_VALUE, 0x20000, 17},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offeredLength << " " << c.offeredBreaks);
        // Set before each load, because the configuration is read while the driver loads.
        Nt::Host::SetScsiPortTransferLimits(c.offeredLength, c.offeredBreaks);
        ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
        const Nt::PORT_CONFIGURATION_INFORMATION config =
            Nt::Host::ScsiPortConfiguration(mMachine.FirstPort().Number());
        EXPECT_EQ(config.MaximumTransferLength, c.length);
        EXPECT_EQ(config.NumberOfPhysicalBreaks, c.breaks);
        EXPECT_EQ(config.NumberOfBuses, 1);
        EXPECT_EQ(config.MaximumNumberOfTargets, 32);
        EXPECT_EQ(config.InitiatorBusId[0], 31);
        EXPECT_EQ(config.ScatterGather, Nt::FALSE);
        EXPECT_EQ(config.CachesData, Nt::TRUE);
        EXPECT_EQ(config.AutoRequestSense, Nt::TRUE);
        EXPECT_EQ(config.MapBuffers, Nt::TRUE);
        EXPECT_EQ(config.BusInterruptLevel, 0u);
        EXPECT_TRUE(mMachine.UnloadDriver());
    }
}

TEST_F(MiniportTest, TheSupportedControlTypesFitTheCallersList)
{
    Load();
    // The answer lists five types. With room 3 the caller sees 1,1,1 followed by five untouched
    // 0xEE bytes. With room 8 only five bytes are written and the last three stay 0xEE.
    for (Nt::ULONG room : {0u, 1u, 3u, 5u, 8u}) {
        SCOPED_TRACE(room);
        std::vector<Nt::UCHAR> buffer(sizeof(Nt::ULONG) + 8, 0xEE);
        auto* list = reinterpret_cast<Nt::PSCSI_SUPPORTED_CONTROL_TYPE_LIST>(buffer.data());
        list->MaxControlType = room;
        EXPECT_EQ(CQvtAdapterFacade::Instance()->AdapterControl(Nt::ScsiQuerySupportedControlTypes, list),
                  Nt::ScsiAdapterControlSuccess);
        // The first three control types are reported as supported and the next two as not.
        const std::vector<Nt::UCHAR> all = {1, 1, 1, 0, 0, 0xEE, 0xEE, 0xEE};
        std::vector<Nt::UCHAR> expected(all.begin(), all.begin() + std::min<Nt::ULONG>(room, 5));
        expected.resize(8, 0xEE);
        EXPECT_EQ(std::vector<Nt::UCHAR>(buffer.begin() + sizeof(Nt::ULONG), buffer.end()), expected);
    }
    EXPECT_EQ(CQvtAdapterFacade::Instance()->AdapterControl(Nt::ScsiSetBootConfig, nullptr),
              Nt::ScsiAdapterControlUnsuccessful);

    // The port stops the adapter before the driver unloads: its node leaves.
    Nt::Host::StopScsiPorts(mMachine.Driver());
    // Stopping the port removes the adapter's node, so no timers are left.
    EXPECT_EQ(CQvtTimerList::Instance()->Count(), 0u);
}

TEST_F(MiniportTest, StartIoRoutesEachRequestOnlyToTheUnitItAddresses)
{
    struct SCase {
        const char* name;
        Srb srb;
        Nt::UCHAR srbStatus;
        Nt::UCHAR scsiStatus;
        const char* sense; // what sg_decode_sense reports, or "" for no sense
        bool reachesUnit;
    };
    // Path id 1 gives the same status with or without a short CDB, so the path is checked before
    // the CDB length. An empty CDB to the unused target 9 gets the same sense as a 5-byte CDB to
    // the unit, so the length is checked before the target is looked up. INQUIRY to LUN 1 is
    // answered like a request to a missing unit, while READ(6) to LUN 1 gets sense.
    const SCase cases[] = {
        {"TEST UNIT READY to the unit", Srb::Scsi(0, kTestUnitReady), 0x01, 0x00, "", true},
        {"INQUIRY to the unit", Srb::Scsi(0, kInquiry).In(36), 0x01, 0x00, "", true},
        {"path id 1", Srb::Scsi(0, kTestUnitReady).Path(1), 0x07, 0x00, "", false},
        {"path id 1 and a short CDB", Srb::Scsi(0, kTestUnitReady).Path(1).CdbLength(5), 0x07, 0x00, "", false},
        {"a 5-byte CDB", Srb::Scsi(0, kTestUnitReady).CdbLength(5), 0x84, 0x02, "Invalid field in cdb", false},
        {"an empty CDB to no unit", Srb::Scsi(9, kTestUnitReady).CdbLength(0), 0x84, 0x02, "Invalid field in cdb",
         false},
        {"READ(6) to LUN 1", Srb::Scsi(0, kRead6).Lun(1).In(512), 0x84, 0x02, "Logical unit not supported", false},
        {"INQUIRY to LUN 1", Srb::Scsi(0, kInquiry).Lun(1).In(36), 0x0A, 0xFF, "", false},
        {"TEST UNIT READY to no unit", Srb::Scsi(5, kTestUnitReady), 0x0A, 0xFF, "", false},
        {"SHUTDOWN to the unit", Srb::Function(Nt::SRB_FUNCTION_SHUTDOWN), 0x01, 0x00, "", true},
        {"FLUSH to the unit", Srb::Function(Nt::SRB_FUNCTION_FLUSH), 0x01, 0x00, "", true},
        {"FLUSH to no unit", Srb::Function(Nt::SRB_FUNCTION_FLUSH).Target(5), 0x01, 0x00, "", false},
        {"ABORT COMMAND", Srb::Function(Nt::SRB_FUNCTION_ABORT_COMMAND), 0x03, 0x00, "", false},
        {"RESET DEVICE", Srb::Function(Nt::SRB_FUNCTION_RESET_DEVICE), 0x06, 0x00, "", false},
        {"IO CONTROL", Srb::Function(Nt::SRB_FUNCTION_IO_CONTROL), 0x06, 0x00, "", false},
    };
    Load();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        mUnit->received.clear();
        const SrbResult result = Port().Execute(c.srb);
        EXPECT_EQ(result.srbStatus, c.srbStatus);
        EXPECT_EQ(result.scsiStatus, c.scsiStatus);
        // Requests the adapter answers itself, whether they succeed or fail, must leave the unit's
        // received list empty.
        EXPECT_EQ(mUnit->received.size(), c.reachesUnit ? 1u : 0u);
        if (c.reachesUnit && !mUnit->received.empty()) {
            EXPECT_TRUE(mUnit->received[0].extensionZeroed) << "the unit gets a zeroed extension";
        }
        // An empty expected string means no sense bytes at all, and the decode step is skipped.
        if (*c.sense == '\0') {
            EXPECT_TRUE(result.sense.empty());
            continue;
        }
        // Eighteen bytes is the fixed-format sense length. A request that ends with sense must
        // also report that no data was moved.
        ASSERT_EQ(result.sense.size(), 18u);
        EXPECT_EQ(result.dataLength, 0u);
        const std::string decoded = DecodeSense(result.sense);
        EXPECT_NE(decoded.find("Fixed format, current"), std::string::npos) << decoded;
        EXPECT_NE(decoded.find("Illegal Request"), std::string::npos) << decoded;
        EXPECT_NE(decoded.find(c.sense), std::string::npos) << decoded;
    }
}

TEST_F(MiniportTest, SenseNeverGoesPastTheRequestsBuffer)
{
    Load();
    // With an 8-byte sense buffer only the head of the 18 bytes is copied: response code 0x70, key
    // 5 in byte 2, and additional length 10 (18 minus 8) in byte 7.
    const SrbResult shortBuffer = Port().Execute(Srb::Scsi(0, kTestUnitReady).CdbLength(5).Sense(8));
    EXPECT_EQ(shortBuffer.srbStatus, 0x84);
    EXPECT_EQ(shortBuffer.sense, (std::vector<Nt::UCHAR>{0x70, 0, 0x05, 0, 0, 0, 0, 10}));

    // With no sense buffer, the status stays the plain error and carries only CHECK CONDITION.
    const SrbResult noBuffer = Port().Execute(Srb::Scsi(0, kTestUnitReady).CdbLength(5).Sense(0));
    EXPECT_EQ(noBuffer.srbStatus, Nt::SRB_STATUS_ERROR) << "no sense, so none is claimed";
    EXPECT_EQ(noBuffer.scsiStatus, Nt::SCSISTAT_CHECK_CONDITION);
}

TEST_F(MiniportTest, ABusResetResetsEveryUnitUntilOneRefuses)
{
    Load();
    CFakeUnit& second = AddUnit(3);
    CFakeUnit& third = AddUnit(7);
    // The request's status is left as start-I/O set it out.
    EXPECT_EQ(Port().Execute(Srb::Function(Nt::SRB_FUNCTION_RESET_BUS)).srbStatus, Nt::SRB_STATUS_PENDING);
    // Units are at targets 0, 3 and 7, and each is reset once.
    EXPECT_EQ(mUnit->resets + second.resets + third.resets, 3u);

    // After this, the second unit's refusal is counted but stops the walk. The unit at target 0
    // reaches two resets, the refusing unit two, and the unit at target 7 stays at one.
    second.resetAnswer = Nt::FALSE;
    EXPECT_EQ(Port().Execute(Srb::Function(Nt::SRB_FUNCTION_RESET_BUS)).srbStatus, Nt::SRB_STATUS_PENDING);
    EXPECT_EQ(mUnit->resets, 2u);
    EXPECT_EQ(second.resets, 2u);
    EXPECT_EQ(third.resets, 1u) << "no unit after the one that refused";
    EXPECT_TRUE(Unload());
}

// The targets of each rescan the port reports, as the rescans end.
class CRescanLog : public Nt::Host::IScsiPortObserver {
public:
    // Registers on construction and unregisters on destruction. Copies are deleted because each
    // copy would unregister again when destroyed.
    CRescanLog() { Nt::Host::ObserveScsiPorts(this); }
    ~CRescanLog() { Nt::Host::ObserveScsiPorts(nullptr); }
    CRescanLog(const CRescanLog&) = delete;
    CRescanLog& operator=(const CRescanLog&) = delete;

    void RescanEnded(Nt::ULONG, const Nt::Host::SScsiRescan& rescan) override
    {
        std::lock_guard lock(mMutex);
        mTargets.push_back(rescan.targets);
    }
    void PortGoing(Nt::ULONG) override {}
    // Returns a copy taken under the lock, so the polling loop never reads the vector while
    // RescanEnded appends to it.
    std::vector<Nt::ULONG> Targets()
    {
        std::lock_guard lock(mMutex);
        return mTargets;
    }

private:
    std::mutex mMutex;
    std::vector<Nt::ULONG> mTargets;
};

TEST_F(MiniportTest, ABusChangeReachesThePortOnceAndBringsOneRescan)
{
    Load();
    // Targets is a bitmask. Only bit 0 is set, for the unit at target 0.
    EXPECT_EQ(Port().Targets(), 1u);
    CFakeUnit& added = AddUnit(4);
    CRescanLog rescans;
    // The loop is capped at 1000 ticks so that a lost change fails the test instead of hanging it.
    CQvtUnitTable::Instance()->SetBusChange();
    // The adapter's tick passes the change on: the machine runs until the
    // port reports the rescan it brought, however many ticks that takes.
    for (int tick = 0; tick < 1000 && rescans.Targets().empty(); ++tick)
        mMachine.Advance(1);
    // Bits 0 and 4 give 0x11, the old unit plus the one just added.
    ASSERT_EQ(rescans.Targets(), std::vector<Nt::ULONG>{1u << 0 | 1u << 4});
    EXPECT_EQ(Port().Targets(), 1u << 0 | 1u << 4);
    ASSERT_EQ(added.received.size(), 1u);
    // The rescan sends the new unit one INQUIRY (0x12).
    EXPECT_EQ(added.received[0].opcode, 0x12);
    // The change was taken once: later ticks bring no other rescan.
    mMachine.Advance(20);
    EXPECT_EQ(rescans.Targets().size(), 1u);
    // Two rescans in total: the one from the load and the one from this change.
    EXPECT_EQ(Port().Rescans(), 2u);
    EXPECT_TRUE(Unload());
}

TEST_F(MiniportTest, ARequestTheUnitsWorkerFinishesIsCompletedByTheTimer)
{
    Load();
    // The unit holds the request for three ticks before finishing it on its worker.
    mUnit->deferTicks = 3;
    Nt::test::PendingSrb pending = Port().Submit(Srb::Scsi(0, kTestUnitReady).From(Machine::kProcessId));
    Port().Settle();
    EXPECT_FALSE(pending.Done());
    // While the request is pending, the unit adds its own node next to the adapter's.
    EXPECT_EQ(CQvtTimerList::Instance()->Count(), 2u) << "the adapter's node and the unit's";
    mMachine.Advance(2);
    EXPECT_FALSE(pending.Done());
    // The third tick lets the timer complete the request, and the unit's node leaves the list.
    mMachine.Advance(1);
    ASSERT_TRUE(pending.Done());
    const SrbResult result = pending.Finish();
    EXPECT_EQ(result.srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(CQvtTimerList::Instance()->Count(), 1u);

    // And through the machine's own stepping.
    EXPECT_EQ(Port().Execute(Srb::Scsi(0, kTestUnitReady)).srbStatus, Nt::SRB_STATUS_SUCCESS);
    // Two requests in total: the pending one and this one, which Execute completes by stepping the
    // machine.
    EXPECT_EQ(mUnit->received.size(), 2u);
}

} // namespace
} // namespace Qvt::test
