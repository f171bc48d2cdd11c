// The logical unit on the test machine: the gating of every request by the
// unit's flags and the command table, sense and data-in answers that never
// pass the request's buffers, the hand-off to the worker and the completion
// of what it served, resets, and the golden bytes of the commands every unit
// answers.
#include <gtest/gtest.h>

#include <thread>

#include "Base/ScsiCodes.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/tests/UnitFixture.h"

namespace Qvt::test {
namespace {

using Nt::test::SrbResult;
using Bytes = std::vector<uint8_t>;

// SenseOf's answer for a result without sense. The MODE SELECT table also uses it to mark success.
constexpr SSense kNone{0xFF, 0xFF, 0xFF};
// Each triple is sense key, additional sense code and qualifier.
constexpr SSense kNoMedium{2, 0x3A, 0};
constexpr SSense kAttention{6, 0x28, 0};
constexpr SSense kInvalidCdb{5, 0x24, 0};
constexpr SSense kInvalidParameter{5, 0x26, 0};
constexpr SSense kBecomingReady{2, 0x04, 1};

// INQUIRY asks for 36 bytes in byte 4. The GESN CDB sets the polled bit in byte 1, requests the
// media class (0x10) in byte 4, and allocates 8 bytes in bytes 7-8.
const SCdb kInquiry = SCdb::Of(0x12).Set(4, 36);
const SCdb kGesnMedia = SCdb::Of(0x4A).Set(1, 1).Set(4, 0x10).SetBE16(7, 8);

// START STOP UNIT's byte 4: bit 1 is LoEj and bit 0 is Start, so StartStop(true, false) = 2 ejects
// and StartStop(true, true) = 3 loads.
SCdb StartStop(bool loej, bool start)
{
    return SCdb::Of(0x1B).Set(4, static_cast<uint8_t>((loej ? 2 : 0) | (start ? 1 : 0)));
}

// PREVENT ALLOW MEDIUM REMOVAL with byte 4 = 1 prevents removal; each prevent raises the unit's
// PreventCount.
SCdb Prevent(bool on)
{
    return SCdb::Of(0x1E).Set(4, on ? 1 : 0);
}

// ---- Gating ---------------------------------------------------------------------

TEST_F(UnitTest, RequestsAreGatedByTheUnitsFlagsTheEntryAndTheCdbLength)
{
    struct SStep {
        SCdb cdb;
        uint8_t srbStatus;
        SSense sense;
    };
    struct SCase {
        const char* name;
        bool attach;
        std::vector<SStep> steps;
    };
    // A refused CDB leaves the attention pending for the next command. Opcodes 0x60, 0xC0 and 0xE0
    // lie in groups 3, 6 and 7, which are refused at any length. After an eject, the first STOP
    // answers the attention and the second one ejects; loading again raises a fresh attention.
    const SCase cases[] = {
        {"no medium: NOT READY for medium commands, the rest runs", false,
         {{kTestUnitReady, 0x84, kNoMedium},
          {Read10(0, 1), 0x84, kNoMedium},
          {SCdb::Of(0x25), 0x84, kNoMedium},
          {kInquiry, 0x01, kNone},
          {SCdb::Of(0x1A).Set(2, 0x3F).Set(4, 255), 0x01, kNone}}},
        {"the attention is reported once", true,
         {{kTestUnitReady, 0x84, kAttention}, {kTestUnitReady, 0x01, kNone}, {Read10(0, 1), 0x01, kNone}}},
        {"INQUIRY and GESN never take the attention", true,
         {{kInquiry, 0x01, kNone}, {kGesnMedia, 0x01, kNone}, {Read10(0, 1), 0x84, kAttention}}},
        {"a 10-byte opcode in a 12-byte CDB", true,
         {{Read10(0, 1).Length(12), 0x84, kInvalidCdb}, {kTestUnitReady, 0x84, kAttention}}},
        {"a 6-byte opcode in a 10-byte CDB", false, {{SCdb::Of(0x12).Set(4, 36).Length(10), 0x84, kInvalidCdb}}},
        {"opcodes without a handler", true,
         {{kTestUnitReady, 0x84, kAttention},
          {SCdb::Of(0x02), 0x84, kInvalidCdb},
          {SCdb::Of(0xA9), 0x84, kInvalidCdb},
          {SCdb::Of(0x88), 0x84, kInvalidCdb},
          {SCdb::Of(0x2A), 0x84, kInvalidCdb}}},
        {"groups without a length refuse every length", false,
         {{SCdb::Of(0x60).Length(6), 0x84, kInvalidCdb},
          {SCdb::Of(0xC0).Length(12), 0x84, kInvalidCdb},
          {SCdb::Of(0xE0).Length(16), 0x84, kInvalidCdb}}},
        {"the medium out of the drive", true,
         {{StartStop(true, false), 0x84, kAttention},
          {StartStop(true, false), 0x01, kNone},
          {kTestUnitReady, 0x84, kNoMedium},
          {StartStop(true, true), 0x01, kNone},
          {kTestUnitReady, 0x84, kAttention},
          {kTestUnitReady, 0x01, kNone}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a reloaded unit, so attention and medium state do not carry over
        // between rows. The argument is true only for the first row.
        Reload(&c == cases);
        if (c.attach)
            Attach();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const SrbResult result = Run(c.steps[i].cdb, 512);
            EXPECT_EQ(result.srbStatus, c.steps[i].srbStatus);
            // Rows answered 0x84 also carry SCSI status 2 (CHECK CONDITION); every other row
            // expects 0.
            EXPECT_EQ(result.scsiStatus, c.steps[i].srbStatus == 0x84 ? 2 : 0);
            EXPECT_EQ(SenseOf(result), c.steps[i].sense);
        }
    }
}

TEST_F(UnitTest, ASecondRequestWhileOneIsCurrentIsBusy)
{
    CScriptedMedium* medium = Attach();
    TakeAttention();
    // The closed gate with deferral holds the READ in the worker, so it stays the current request.
    medium->gate.Close();
    medium->deferInStartIo = true;
    Nt::test::PendingSrb held = Port().Submit(ToSrb(0, Read10(0, 1)).In(512));
    // Waiting for the medium's call ensures the held request is current before the second one
    // arrives.
    medium->gate.WaitForArrivals(1);

    CDirectSrb second(kTestUnitReady, 0);
    // Clearing WorkerOwned makes the unit treat the SRB as a new request rather than the worker's
    // re-entry.
    static_cast<QvtSrbExtension*>(second.Get()->SrbExtension)->WorkerOwned = 0;
    mUnit->ExecuteSrb(second.Get());
    EXPECT_EQ(second.Get()->SrbStatus, Nt::SRB_STATUS_BUSY);
    EXPECT_EQ(second.Get()->DataTransferLength, 0u);
    EXPECT_EQ(mUnit->CurrentStage(), CQvtLogicalUnit::eStage_Executing) << "the held request stays current";

    medium->gate.Open();
    EXPECT_EQ(held.Finish().srbStatus, Nt::SRB_STATUS_SUCCESS);
}

// ---- Sense and data-in bounds ---------------------------------------------------

TEST_F(UnitTest, SenseGoesOnlyIntoTheBytesTheRequestGives)
{
    // REQUEST SENSE answers CHECK CONDITION with no sense; the port's guard
    // bytes behind each buffer stay as they were.
    for (uint8_t room = 0; room <= 20; ++room) {
        SCOPED_TRACE(int(room));
        const SrbResult result = Port().Execute(ToSrb(0, SCdb::Of(0x03).Set(4, 18)).In(18).Sense(room));
        EXPECT_EQ(result.scsiStatus, Nt::SCSISTAT_CHECK_CONDITION);
        // With no sense room, the status lacks the 0x80 bit that every other room size adds.
        EXPECT_EQ(result.srbStatus, room == 0 ? 0x04 : 0x84);
        // Fixed-format sense: response code 0x70 and additional length 10, so 8 + 10 = 18 bytes.
        // Only min(room, 18) of them are written, and nothing goes past that.
        Bytes expected = {0x70, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        expected.resize(std::min<size_t>(room, 18));
        EXPECT_EQ(result.sense, expected);
        EXPECT_EQ(result.dataLength, 0u);
    }
}

TEST_F(UnitTest, DataInAnswersAreCutToTheBufferAndTheAllocationLength)
{
    struct SCase {
        SCdb cdb;
        Nt::ULONG buffer;
        uint8_t srbStatus;
        Nt::ULONG length;
    };
    // The moved length is min(buffer, allocation length, answer size). Rows with 0x12 are the ones
    // where the buffer cut the answer: a 35-byte buffer gets 35 of INQUIRY's 36, while a 100-byte
    // buffer gets all 36.
    const SCase cases[] = {
        {kInquiry, 0, 0x01, 0},                               // no data buffer
        {kInquiry, 1, 0x12, 1},                               //
        {kInquiry, 35, 0x12, 35},                             //
        {kInquiry, 36, 0x01, 36},                             //
        {kInquiry, 100, 0x01, 36},                            //
        {SCdb::Of(0x12).Set(4, 5), 100, 0x01, 5},             // allocation length
        {SCdb::Of(0x12).Set(4, 0), 100, 0x01, 36},            // 0 means 256
        {SCdb::Of(0xA0).SetBE24(7, 100), 10, 0x12, 10},       // REPORT LUNS
        {SCdb::Of(0x1C).Set(4, 2), 100, 0x01, 2},             // RECEIVE DIAGNOSTIC RESULTS
        {SCdb::Of(0xBD).SetBE24(7, 8), 4, 0x12, 4},           // MECHANISM STATUS
        {kGesnMedia, 3, 0x12, 3},                             //
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.cdb.bytes[0]) << " " << c.buffer);
        const SrbResult result = Run(c.cdb, c.buffer);
        EXPECT_EQ(result.srbStatus, c.srbStatus);
        EXPECT_EQ(result.dataLength, c.length);
    }
}

TEST(ClipTransferLength, TheAllocationFieldOfEachGroupAndTheBufferBound)
{
    struct SCase {
        SCdb cdb;
        uint32_t buffer;
        uint32_t response;
        uint32_t clipped;
        bool overrun;
    };
    // The allocation field is byte 4 in group 0 (0 means 256), bytes 7-8 for 0x5A and 0x4A, and
    // bytes 11-13 here for 0x88. Overrun is flagged only when a nonzero buffer is smaller than
    // both the allocation and the response: buffer 6 against min(10, 300) overruns, while 4 of 300
    // within an allocation of 10 does not.
    const SCase cases[] = {
        {SCdb::Of(0x12).Set(4, 0), 300, 300, 256, false},
        {SCdb::Of(0x12).Set(4, 10), 300, 300, 10, false},
        {SCdb::Of(0x12).Set(4, 10), 300, 4, 4, false},
        {SCdb::Of(0x12).Set(4, 10), 6, 300, 6, true},
        {SCdb::Of(0x5A).SetBE16(7, 0x0102), 1000, 1000, 0x0102, false},
        {SCdb::Of(0x4A).SetBE16(7, 0), 1000, 8, 0, false},
        {SCdb::Of(0x88).SetBE24(11, 0x000203), 1000, 1000, 0x0203, false},
        {SCdb::Of(0xA0).SetBE32(6, 0xFF000010), 1000, 1000, 0x10, false}, // bytes 7 to 9 only
        {SCdb::Of(0x60).Length(6), 20, 12, 12, false},                    // no allocation field
        {SCdb::Of(0xE0).Length(6), 5, 12, 5, true},
        {SCdb::Of(0x12).Set(4, 10), 0, 300, 0, false}, // no buffer
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.cdb.bytes[0]) << " " << c.buffer);
        CDirectSrb srb(c.cdb, c.buffer);
        EXPECT_EQ(CQvtLogicalUnit::ClipTransferLength(srb.Get(), c.response), c.clipped);
        EXPECT_EQ(srb.Get()->DataTransferLength, c.clipped);
        EXPECT_EQ(srb.Get()->SrbStatus == Nt::SRB_STATUS_DATA_OVERRUN, c.overrun);
    }
}

TEST(CdbLba, TheLbaFieldOfEachGroup)
{
    struct SCase {
        SCdb cdb;
        uint32_t lba;
    };
    // Group 0 takes 21 bits: byte 1 keeps only its low 5 bits, so 0xFF 0x34 0x56 gives 0x1F3456
    // and 0xE0 0x00 0x01 gives 1. The other listed groups read a big-endian 32-bit value from byte
    // 2, and groups 3, 6 and 7 give 0.
    const SCase cases[] = {
        {SCdb::Of(0x08).Set(1, 0xFF).Set(2, 0x34).Set(3, 0x56), 0x1F3456}, // 21 bits
        {SCdb::Of(0x0B).Set(1, 0xE0).Set(2, 0x00).Set(3, 0x01), 0x000001},
        {SCdb::Of(0x2B).SetBE32(2, 0xFEDCBA98), 0xFEDCBA98},
        {SCdb::Of(0x55).SetBE32(2, 0x01020304), 0x01020304},
        {SCdb::Of(0x88).SetBE32(2, 0x01020304), 0x01020304},
        {SCdb::Of(0xA8).SetBE32(2, 0x00000005), 5},
        {SCdb::Of(0x60).Set(2, 0xFF).Length(6), 0},
        {SCdb::Of(0xC0).Set(2, 0xFF).Length(6), 0},
        {SCdb::Of(0xE0).Set(2, 0xFF).Length(6), 0},
    };
    for (const SCase& c : cases) {
        CDirectSrb srb(c.cdb, 0);
        EXPECT_EQ(CQvtLogicalUnit::CdbLba(srb.Get()), c.lba) << std::hex << int(c.cdb.bytes[0]);
    }
}

// ---- Worker hand-off --------------------------------------------------------------

TEST_F(UnitTest, ARequestTheMediumDefersIsServedByTheWorkerAndCompletedWithoutWaitingForATick)
{
    CScriptedMedium* medium = Attach();
    TakeAttention();
    medium->deferInStartIo = true;
    medium->gate.Close();

    // Read10(3, 2) asks for blocks 3 and 4, 1024 bytes in all. The medium defers it and then
    // blocks in the worker.
    Nt::test::PendingSrb pending = Port().Submit(ToSrb(0, Read10(3, 2)).In(1024).From(Nt::test::Machine::kProcessId));
    Port().Settle();
    medium->gate.WaitForArrivals(1);
    EXPECT_EQ(mUnit->CurrentStage(), CQvtLogicalUnit::eStage_Executing);
    // While the request is in the worker, the timer list holds both nodes.
    EXPECT_EQ(CQvtTimerList::Instance()->Count(), 2u) << "the adapter's node and the unit's";

    // The clock stands still: the worker has the port complete it.
    medium->gate.Open();
    // The clock stands still, so completion can only come from the worker telling the port, not
    // from a timer tick.
    ASSERT_TRUE(WaitUntilDone(pending));
    EXPECT_EQ(mUnit->CurrentStage(), CQvtLogicalUnit::eStage_Idle);
    EXPECT_EQ(CQvtTimerList::Instance()->Count(), 1u) << "the unit's node has left";

    const SrbResult result = pending.Finish();
    EXPECT_EQ(result.srbStatus, Nt::SRB_STATUS_SUCCESS);
    ASSERT_EQ(result.data.size(), 1024u);
    EXPECT_EQ(result.data[0], PatternByte(3, 0));
    // Byte 1023 is byte 511 of block 4, the second block read.
    EXPECT_EQ(result.data[1023], PatternByte(4, 511));
    const std::vector<CScriptedMedium::SCall> calls = medium->Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The medium sees the request twice: first in StartIo, where it defers, then in the worker.
    // CurrentLba ends at 3 + 2 = 5.
    EXPECT_FALSE(calls[0].workerOwned);
    EXPECT_TRUE(calls[1].workerOwned);
    EXPECT_EQ(mUnit->CurrentLba(), 5u);
}

TEST_F(UnitTest, AWorkerWhoseQueueIsFullAnswersBecomingReady)
{
    CScriptedMedium* medium = Attach();
    TakeAttention();
    medium->deferInStartIo = true;
    CGate blocked;
    blocked.Close();
    uint32_t queued = 0;
    // Queues blocked tasks until the worker refuses one, so the next deferred request finds no
    // slot.
    while (mUnit->QueueBlockingTask(blocked).IsntError())
        ++queued;
    EXPECT_GE(queued, CQvtLogicalUnit::kWorkerTaskSlots);

    const SrbResult result = Run(Read10(0, 1), 512);
    // A deferral that cannot be queued answers becoming-ready sense and returns the unit to idle
    // instead of leaving the request stuck.
    EXPECT_EQ(result.srbStatus, 0x84);
    EXPECT_EQ(SenseOf(result), kBecomingReady);
    EXPECT_EQ(mUnit->CurrentStage(), CQvtLogicalUnit::eStage_Idle);
    // Opening the gate lets the blocked tasks end so that Stop can finish.
    blocked.Open();
    mUnit->Worker().Stop();
}

TEST_F(UnitTest, AResetRefusesWhileARequestExecutesAndEndsAQueuedOne)
{
    CScriptedMedium* medium = Attach();
    TakeAttention();
    medium->deferInStartIo = true;

    // Executing in the worker: the reset refuses and changes nothing.
    medium->gate.Close();
    Nt::test::PendingSrb executing = Port().Submit(ToSrb(0, Read10(0, 1)).In(512));
    medium->gate.WaitForArrivals(1);
    // While the worker executes a request, ResetUnit returns FALSE and the request still completes
    // normally.
    EXPECT_EQ(mUnit->ResetUnit(), Nt::FALSE);
    EXPECT_EQ(mUnit->CurrentStage(), CQvtLogicalUnit::eStage_Executing);
    medium->gate.Open();
    EXPECT_EQ(executing.Finish().srbStatus, Nt::SRB_STATUS_SUCCESS);

    // Queued behind a busy worker: the bus reset ends it with 0x0E, and the
    // task that later reaches the worker leaves it alone.
    CGate busy;
    busy.Close();
    // The busy task occupies the worker, so the next READ stays queued.
    ASSERT_TRUE(mUnit->QueueBlockingTask(busy).IsntError());
    busy.WaitForArrivals(1);
    // This prevent raises PreventCount, and the bus reset below has to clear it.
    Run(Prevent(true));
    Nt::test::PendingSrb queued = Port().Submit(ToSrb(0, Read10(1, 1)).In(512));
    Port().Settle();
    EXPECT_EQ(mUnit->CurrentStage(), CQvtLogicalUnit::eStage_Queued);
    // (Sent to a target without a unit, whose queue is free.)
    Port().Execute(Nt::test::Srb::Function(Nt::SRB_FUNCTION_RESET_BUS).Target(5));
    ASSERT_TRUE(queued.Done());
    EXPECT_EQ(queued.Finish().srbStatus, Nt::SRB_STATUS_BUS_RESET);
    EXPECT_EQ(mUnit->CurrentStage(), CQvtLogicalUnit::eStage_Idle);
    // The reset ended the queued request, returned the stage to idle and dropped the prevent count
    // to 0.
    EXPECT_EQ(mUnit->PreventCount(), 0u);
    const size_t callsBefore = medium->Calls().size();
    busy.Open();
    mUnit->Worker().Stop();
    // When the worker later reaches the ended request's task, it must not call the medium again.
    EXPECT_EQ(medium->Calls().size(), callsBefore) << "the stale task did nothing";
}

// ---- Golden answers ---------------------------------------------------------------

const Bytes kInquiryAnswer = {0x00, 0x80, 0x04, 0x02, 0x20, 0x00, 0x00, 0x10, 'B', 'R', 'E', 'N',
                              'N',  'I',  'X',  'A',  'V',  'E',  'L',  'A',  'R', 'Q', 'U', 'I',
                              'N',  'T',  'O',  'S',  ' ',  ' ',  ' ',  ' ',  '0', '1', '.', '0'};

TEST_F(UnitTest, InquiryAnswersUntilTheUnitIsSurplusAndThenIsGone)
{
    EXPECT_EQ(Run(kInquiry, 36).data, kInquiryAnswer);
    Bytes cd = kInquiryAnswer;
    cd[0] = 0x05;
    // With a third argument of 1, the answer differs only in byte 0, 0x05. Answering INQUIRY sets
    // kInquired in the bits masked by 0x0C.
    EXPECT_EQ(Run(kInquiry, 36, 1).data, cd);
    EXPECT_EQ(mUnit->Flags() & 0x0C, CQvtLogicalUnit::kInquired);

    // EVPD, CmdDt and a nonzero page code are each refused as an invalid CDB field.
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x12).Set(1, 1).Set(4, 36), 36)), kInvalidCdb) << "EVPD";
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x12).Set(1, 2).Set(4, 36), 36)), kInvalidCdb) << "CmdDt";
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x12).Set(2, 0x80).Set(4, 36), 36)), kInvalidCdb) << "a page code";

    // Once removal is pending, INQUIRY answers a selection time-out with SCSI status 0xFF and no
    // data. The flags show kGone, and a second INQUIRY answers the same.
    mUnit->ChangeFlags(CQvtLogicalUnit::kRemovalPending, 0);
    for (int i = 0; i < 2; ++i) {
        const SrbResult gone = Run(kInquiry, 36);
        EXPECT_EQ(gone.srbStatus, Nt::SRB_STATUS_SELECTION_TIMEOUT);
        EXPECT_EQ(gone.scsiStatus, 0xFF);
        EXPECT_EQ(gone.dataLength, 0u);
        EXPECT_EQ(mUnit->Flags() & 0x03, CQvtLogicalUnit::kGone);
    }
}

TEST_F(UnitTest, ModeSenseGivesTheHeaderTheBlockDescriptorAndThePages)
{
    // The block descriptor's last three bytes give the block length 0x000200 = 512.
    const Bytes descriptor = {0, 0, 0, 0, 0, 0x00, 0x02, 0x00};
    const Bytes page01 = {0x01, 0x0A, 0x00, 0x05, 0, 0, 0, 0, 0x05, 0, 0, 0};
    const Bytes page1A = {0x1A, 0x0A, 0x00, 0x03, 0x00, 0x00, 0x17, 0x70, 0x00, 0x00, 0x17, 0x70};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };

    // MODE SENSE(6)'s first byte counts the bytes after it: 4 + 8 + 12 + 12 - 1 = 35. MODE
    // SENSE(10) counts after its 2-byte length: 8 + 8 + 24 - 2 = 38.
    EXPECT_EQ(Run(SCdb::Of(0x1A).Set(2, 0x3F).Set(4, 255), 255).data,
              join({{35, 0, 0, 8}, descriptor, page01, page1A}));
    EXPECT_EQ(Run(SCdb::Of(0x5A).Set(2, 0x3F).SetBE16(7, 255), 255).data,
              join({{0, 38, 0, 0, 0, 0, 0, 8}, descriptor, page01, page1A}));
    // With DBD set there is no descriptor: 4 + 12 - 1 = 15.
    EXPECT_EQ(Run(SCdb::Of(0x1A).Set(1, 0x08).Set(2, 0x1A).Set(4, 255), 255).data, join({{15, 0, 0, 0}, page1A}))
        << "DBD, one page";
    // An allocation length of 10 keeps the 4-byte header and the first 6 descriptor bytes, while
    // the header still reports the full 35.
    EXPECT_EQ(Run(SCdb::Of(0x1A).Set(2, 0x3F).Set(4, 10), 255).data, join({{35, 0, 0, 8}, {0, 0, 0, 0, 0, 0}}))
        << "clipped to the allocation length";

    // What MODE SELECT changed, and page control 2's defaults.
    ASSERT_EQ(Send(SCdb::Of(0x15).Set(1, 0x10).Set(4, 28),
                   {0, 0, 0, 0, 0x01, 0x0A, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0x1A, 0x0A, 0, 0x03, 0, 0, 0, 9, 0, 0, 0, 8})
                  .srbStatus,
              Nt::SRB_STATUS_SUCCESS);
    // The selected page 0x01 now has 3 read and 4 write retries, and page 0x1A has timers 9 and 8:
    // 4 + 12 + 12 - 1 = 27.
    EXPECT_EQ(Run(SCdb::Of(0x1A).Set(1, 0x08).Set(2, 0x3F).Set(4, 255), 255).data,
              join({{27, 0, 0, 0}, {0x01, 0x0A, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0}, {0x1A, 0x0A, 0, 3, 0, 0, 0, 9, 0, 0, 0, 8}}));
    EXPECT_EQ(Run(SCdb::Of(0x1A).Set(1, 0x08).Set(2, 0x40 | 0x3F).Set(4, 255), 255).data,
              join({{27, 0, 0, 0}, {0x01, 0x0A, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0}, {0x1A, 0x0A, 0, 3, 0, 0, 0, 9, 0, 0, 0, 8}}))
        << "page control 1 answers the current values";
    // Page control 2 still answers the original defaults, untouched by MODE SELECT.
    EXPECT_EQ(Run(SCdb::Of(0x1A).Set(1, 0x08).Set(2, 0x80 | 0x3F).Set(4, 255), 255).data,
              join({{27, 0, 0, 0}, page01, page1A}));

    // The unit's own pages take their place in the order.
    mUnit->sensePage = {0x0D, 0x02, 0xAA, 0xBB};
    // The unit's page 0x0D sits between pages 0x01 and 0x1A in page-code order, which adds 4 bytes
    // (27 + 4 = 31).
    EXPECT_EQ(Run(SCdb::Of(0x1A).Set(1, 0x08).Set(2, 0x80 | 0x3F).Set(4, 255), 255).data,
              join({{31, 0, 0, 0}, page01, {0x0D, 0x02, 0xAA, 0xBB}, page1A}));
    EXPECT_EQ(Run(SCdb::Of(0x1A).Set(1, 0x08).Set(2, 0x0D).Set(4, 255), 255).data,
              join({{7, 0, 0, 0}, {0x0D, 0x02, 0xAA, 0xBB}}));

    // Refusals.
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x1A).Set(2, 0xC0 | 0x3F).Set(4, 255), 255)), (SSense{5, 0x39, 0}));
    // The remaining cases are refusals: page control 3 (5/0x39), LLBAA on MODE SENSE(10), a page
    // code that yields no page, and a unit whose own pages fail.
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x5A).Set(1, 0x10).Set(2, 0x3F).SetBE16(7, 255), 255)), kInvalidCdb) << "LLBAA";
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x1A).Set(2, 0x05).Set(4, 255), 255)), kInvalidCdb) << "no page produced";
    mUnit->failSensePages = true;
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x1A).Set(2, 0x3F).Set(4, 255), 255)), kInvalidCdb);
}

TEST_F(UnitTest, ModeSenseMarksAWriteProtectedDiskOnly)
{
    CScriptedMedium* medium = Attach();
    TakeAttention();
    const SCdb sense6 = SCdb::Of(0x1A).Set(1, 0x08).Set(2, 0x01).Set(4, 255);
    const SCdb sense10 = SCdb::Of(0x5A).Set(1, 0x08).Set(2, 0x01).SetBE16(7, 255);
    // The write-protect bit 0x80 sits in byte 2 of the 6-byte header and byte 3 of the 10-byte
    // one. A unit run with the third argument 1 never sets it.
    EXPECT_EQ(Run(sense6, 255).data[2], 0x00);
    medium->writeProtected = true;
    EXPECT_EQ(Run(sense6, 255).data[2], 0x80);
    EXPECT_EQ(Run(sense10, 255).data[3], 0x80);
    EXPECT_EQ(Run(sense6, 255, 1).data[2], 0x00) << "a CD unit never";
}

TEST_F(UnitTest, ModeSelectParsesTheListPageByPage)
{
    mUnit->acceptedBlockLengths = {512, 1024};
    const SCdb select6 = SCdb::Of(0x15).Set(1, 0x10);
    struct SCase {
        const char* name;
        SCdb cdb;
        Bytes list;
        SSense sense; // kNone: success
        uint8_t readRetries;
        uint8_t writeRetries;
        uint32_t blockLength;
        size_t unitPages;
    };
    // A 6-byte page 0x01 reaches only the read retries, and a page code of 0x81 counts as 0x01. A
    // refused page keeps what earlier pages applied. A descriptor length of 0x0400 = 1024 is
    // accepted while 0x0800 is not, and a page cut short by the list ends the parse without error.
    const SCase cases[] = {
        {"PF clear", SCdb::Of(0x15).Set(4, 4), {0, 0, 0, 0}, kInvalidCdb, 5, 5, 512, 0},
        {"SP set", SCdb::Of(0x15).Set(1, 0x11).Set(4, 4), {0, 0, 0, 0}, kInvalidCdb, 5, 5, 512, 0},
        {"a list shorter than its header", SCdb(select6).Set(4, 3), {0, 0, 0}, {5, 0x1A, 0}, 5, 5, 512, 0},
        {"a list cut by the transfer length", SCdb(select6).Set(4, 8), {0, 0, 0}, {5, 0x1A, 0}, 5, 5, 512, 0},
        {"the header of MODE SELECT(10)", SCdb::Of(0x55).Set(1, 0x10).SetBE16(7, 7), {0, 0, 0, 0, 0, 0, 0},
         {5, 0x1A, 0}, 5, 5, 512, 0},
        {"header only", SCdb(select6).Set(4, 4), {0, 0, 0, 0}, kNone, 5, 5, 512, 0},
        {"page 0x01 of length 6 sets the read retries only", SCdb(select6).Set(4, 12),
         {0, 0, 0, 0, 0x01, 0x06, 0, 7, 0, 0, 0, 0}, kNone, 7, 5, 512, 0},
        {"page 0x01 of length 10 sets both", SCdb(select6).Set(4, 16),
         {0, 0, 0, 0, 0x81, 0x0A, 0, 7, 0, 0, 0, 0, 9, 0, 0, 0}, kNone, 7, 9, 512, 0},
        {"page 0x01 of another length", SCdb(select6).Set(4, 10), {0, 0, 0, 0, 0x01, 0x04, 0, 7, 0, 0},
         kInvalidParameter, 5, 5, 512, 0},
        {"a refused page after an applied one", SCdb(select6).Set(4, 16),
         {0, 0, 0, 0, 0x01, 0x06, 0, 7, 0, 0, 0, 0, 0x08, 0x02, 0, 0}, kInvalidParameter, 7, 5, 512, 0},
        {"a block descriptor", SCdb(select6).Set(4, 12), {0, 0, 0, 8, 0, 0, 0, 0, 0, 0x00, 0x04, 0x00}, kNone, 5, 5,
         1024, 0},
        {"a block length the unit refuses", SCdb(select6).Set(4, 12), {0, 0, 0, 8, 0, 0, 0, 0, 0, 0x00, 0x08, 0x00},
         kInvalidParameter, 5, 5, 512, 0},
        {"a descriptor length that is no multiple of 8", SCdb(select6).Set(4, 12),
         {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}, kInvalidParameter, 5, 5, 512, 0},
        {"a descriptor longer than the list", SCdb(select6).Set(4, 12), {0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0},
         kInvalidParameter, 5, 5, 512, 0},
        {"a page that does not fit ends the parse", SCdb(select6).Set(4, 8), {0, 0, 0, 0, 0x01, 0x06, 0, 7}, kNone,
         5, 5, 512, 0},
        {"a unit page", SCdb(select6).Set(4, 8), {0, 0, 0, 0, 0x0E, 0x02, 1, 2}, kInvalidParameter, 5, 5, 512, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reloading drops the previous row's changes. The accepted lengths are set again
        // afterwards because the reload resets them.
        Reload(&c == cases);
        mUnit->acceptedBlockLengths = {512, 1024};
        const SrbResult result = Send(c.cdb, c.list);
        EXPECT_EQ(SenseOf(result), c.sense);
        if (c.sense == kNone) {
            EXPECT_EQ(result.srbStatus, Nt::SRB_STATUS_SUCCESS);
        }
        // The answer is 4 + 8 + 12 = 24 bytes. Page 0x01 starts at byte 12, so its read retries
        // (page byte 3) land at 15 and its write retries (page byte 8) at 20.
        const Bytes page = Run(SCdb::Of(0x1A).Set(2, 0x01).Set(4, 255), 255).data;
        ASSERT_EQ(page.size(), 24u);
        EXPECT_EQ(page[15], c.readRetries);
        EXPECT_EQ(page[20], c.writeRetries);
        EXPECT_EQ(mUnit->BlockLength(), c.blockLength);
    }

    // Timers of page 0x1A by their bits; pages the unit accepts reach it whole.
    mUnit->acceptPages = true;
    // Byte 3 = 0x02 updates only the timer at bytes 4-7, to 1; the one at bytes 8-11 keeps 0x1770
    // and byte 3 still reads 3. With acceptPages set, page 0x0E reaches the unit whole.
    ASSERT_EQ(Send(SCdb(select6).Set(4, 20), {0, 0, 0, 0, 0x1A, 0x0A, 0, 0x02, 0, 0, 0, 1, 0, 0, 0, 2, 0x0E, 0x02, 1, 2})
                  .srbStatus,
              Nt::SRB_STATUS_SUCCESS);
    const Bytes page1A = Run(SCdb::Of(0x1A).Set(1, 0x08).Set(2, 0x1A).Set(4, 255), 255).data;
    EXPECT_EQ(Bytes(page1A.begin() + 4, page1A.end()), (Bytes{0x1A, 0x0A, 0, 3, 0, 0, 0, 1, 0, 0, 0x17, 0x70}));
    EXPECT_EQ(mUnit->selectedPages, (std::vector<Bytes>{{0x0E, 0x02, 1, 2}}));
}

TEST_F(UnitTest, GetEventStatusReportsTheMediaEventOnce)
{
    // Bytes 0-3 give event length 6, the media class 4 and the supported classes 0x14. Byte 4 is
    // the event, 2 for new media, and it is reported once: the next poll answers 0.
    EXPECT_EQ(Run(kGesnMedia, 8).data, (Bytes{0, 6, 4, 0x14, 0, 0, 0, 0})) << "nothing yet, tray closed, empty";
    Attach();
    EXPECT_EQ(Run(kGesnMedia, 8).data, (Bytes{0, 6, 4, 0x14, 2, 2, 0, 0})) << "new media";
    EXPECT_EQ(Run(kGesnMedia, 8).data, (Bytes{0, 6, 4, 0x14, 0, 2, 0, 0}));
    TakeAttention();
    Run(StartStop(true, false));
    EXPECT_EQ(Run(kGesnMedia, 8).data, (Bytes{0, 6, 4, 0x14, 0, 3, 0, 0})) << "tray open, still attached";
    Run(StartStop(true, true));
    EXPECT_EQ(Run(kGesnMedia, 8).data, (Bytes{0, 6, 4, 0x14, 2, 2, 0, 0}));

    // Asking for a class other than media gets the header alone, with 0x80 in byte 2. A request
    // without the polled bit is refused.
    EXPECT_EQ(Run(SCdb::Of(0x4A).Set(1, 1).Set(4, 0x02).SetBE16(7, 8), 8).data, (Bytes{0, 2, 0x80, 0x14}))
        << "no class of ours asked for";
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x4A).Set(4, 0x10).SetBE16(7, 8), 8)), kInvalidCdb) << "not polled";
}

TEST_F(UnitTest, GetConfigurationWalksTheFeatureTable)
{
    const Bytes kCore = {0x00, 0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x01};
    const Bytes kMorphing = {0x00, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00};
    const Bytes kRemovable = {0x00, 0x03, 0x03, 0x04, 0x29, 0x00, 0x00, 0x00};
    const Bytes kPower = {0x01, 0x00, 0x03, 0x00};
    struct SCase {
        uint32_t profile;
        uint8_t rt;
        uint16_t start;
        Bytes expected;
    };
    const SCase cases[] = {
        {CTestUnit::kProfileRemovableDisk, 0, 0,
         {0, 0, 0, 0x44, 0, 0, 0, 0x02, 0x00, 0x00, 0x03, 0x04, 0x00, 0x02, 0x01, 0x00}},
        {CTestUnit::kProfileRemovableDisk, 1, 0x10,
         {0, 0, 0, 0x24, 0, 0, 0, 0x02, 0x00, 0x10, 0x01, 0x08, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00,
          0x00, 0x20, 0x05, 0x0C, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x00,
          0x03, 0x00}},
        {CTestUnit::kProfileOther, 2, 0x20,
         {0, 0, 0, 0x14, 0, 0, 0, 0, 0x00, 0x20, 0x04, 0x0C, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x00, 0x02, 0x00, 0x01,
          0x00, 0x01, 0x01}},
        {CTestUnit::kProfileRemovableDisk, 2, 0x0107, {0, 0, 0, 4, 0, 0, 0, 0x02}},
        {CTestUnit::kProfileCdrom, 2, 0x0107, {0, 0, 0, 12, 0, 0, 0, 0x08, 0x01, 0x07, 0x0C, 0x04, 0x08, 0, 0, 1}},
        {CTestUnit::kProfileDvdrom, 1, 0x1E, {0, 0, 0, 36, 0, 0, 0, 0x10, 0x00, 0x1F, 0x01, 0x00, 0x00, 0x2A, 0x01,
                                             0x04, 0, 0, 0, 0, 0x01, 0x00, 0x03, 0x00, 0x01, 0x06, 0x01, 0x04, 0, 0,
                                             0, 1, 0x01, 0x0B, 0x01, 0x04, 0x08, 0, 0, 1}},
        {CTestUnit::kProfileNoMedium, 1, 0,
         {0, 0, 0, 0x2C, 0, 0, 0, 0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00}},
        {CTestUnit::kProfileNoMedium, 0, 0x0103,
         {0, 0, 0, 36, 0, 0, 0, 0, 0x01, 0x03, 0x00, 0x04, 0x07, 0x00, 0x00, 0x02, 0x01, 0x06, 0x00, 0x04, 0, 0, 0,
          1, 0x01, 0x07, 0x0C, 0x04, 0x08, 0, 0, 1, 0x01, 0x0B, 0x00, 0x04, 0x08, 0, 0, 1}},
    };
    // The unit's value 300 shows up as 0x01 0x2C in the answers that include its feature.
    mUnit->value = 300;
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.profile << " RT " << int(c.rt) << " from " << std::hex << c.start);
        mUnit->profile = c.profile;
        // Byte 1 holds RT and bytes 2-3 the starting feature. In the answers, bytes 6-7 carry the
        // current profile.
        const Bytes answer = Run(SCdb::Of(0x46).Set(1, c.rt).SetBE16(2, c.start).SetBE16(7, 256), 256).data;
        ASSERT_GE(answer.size(), c.expected.size());
        EXPECT_EQ(Bytes(answer.begin(), answer.begin() + c.expected.size()), c.expected);
        // The header's first four bytes count everything after themselves, so each answer is
        // exactly that count plus 4.
        EXPECT_EQ(answer.size(), LoadBE32(answer.data()) + 4);
    }

    // The whole answer of the removable-disk profile.
    mUnit->profile = CTestUnit::kProfileRemovableDisk;
    const Bytes whole = Run(SCdb::Of(0x46).SetBE16(7, 256), 256).data;
    Bytes expected = {0, 0, 0, 0x44, 0, 0, 0, 0x02, 0x00, 0x00, 0x03, 0x04, 0x00, 0x02, 0x01, 0x00};
    for (const Bytes* part : {&kCore, &kMorphing, &kRemovable})
        expected.insert(expected.end(), part->begin(), part->end());
    const Bytes tail = {0x00, 0x10, 0x01, 0x08, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00,
                        0x00, 0x20, 0x05, 0x0C, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x00, 0x02, 0x00,
                        0x01, 0x00, 0x01, 0x01};
    expected.insert(expected.end(), tail.begin(), tail.end());
    expected.insert(expected.end(), kPower.begin(), kPower.end());
    EXPECT_EQ(whole, expected);

    // RT 3 is refused. An allocation of 6 keeps the full length 0x44 in the header while cutting
    // the data.
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x46).Set(1, 3).SetBE16(7, 256), 256)), kInvalidCdb);
    EXPECT_EQ(Run(SCdb::Of(0x46).SetBE16(7, 6), 256).data, (Bytes{0, 0, 0, 0x44, 0, 0})) << "clipped";
}

TEST_F(UnitTest, ReportLunsMechanismStatusAndTheDiagnostics)
{
    Attach();
    TakeAttention();
    // REPORT LUNS answers a list length of 8 followed by one all-zero LUN.
    EXPECT_EQ(Run(SCdb::Of(0xA0).SetBE24(7, 16), 16).data, (Bytes{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(Run(Read10(0x10, 2), 1024).srbStatus, Nt::SRB_STATUS_SUCCESS);
    // After reading blocks 0x10 and 0x11, the mechanism status carries 0x12, the next block; after
    // SEEK to 0x50 it carries 0x50.
    EXPECT_EQ(Run(SCdb::Of(0xBD).SetBE24(7, 8), 8).data, (Bytes{0, 0, 0, 0, 0x12, 0, 0, 0}));
    ASSERT_EQ(Run(SCdb::Of(0x2B).SetBE32(2, 0x50)).srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(Run(SCdb::Of(0xBD).SetBE24(7, 8), 8).data, (Bytes{0, 0, 0, 0, 0x50, 0, 0, 0}));
    // The medium has 100 blocks (last LBA 99, 512 bytes each, as READ CAPACITY shows), so a SEEK
    // to 100 is refused while one to 99 is accepted.
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x2B).SetBE32(2, 100))), kInvalidCdb) << "SEEK past the end";
    EXPECT_EQ(Run(SCdb::Of(0x0B).Set(3, 99)).srbStatus, Nt::SRB_STATUS_SUCCESS) << "SEEK(6) to the last block";

    EXPECT_EQ(Run(SCdb::Of(0x25), 8).data, (Bytes{0, 0, 0, 99, 0, 0, 2, 0})) << "READ CAPACITY";
    // An allocation of 5 bytes cuts READ CAPACITY's 8-byte answer to its first 5.
    EXPECT_EQ(Run(SCdb::Of(0x25), 5).data, (Bytes{0, 0, 0, 99, 0}));
    EXPECT_EQ(Run(SCdb::Of(0x1C).Set(4, 4), 4).data, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x1C).Set(1, 1).Set(2, 1).Set(4, 4), 4)), kInvalidCdb);
    EXPECT_EQ(Run(SCdb::Of(0x1D).Set(1, 0x10).Set(4, 4)).srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x1D).Set(1, 0x10).Set(3, 1).Set(4, 8))), kInvalidCdb);
    // A READ(6) count of 0 means 256 blocks, which from block 98 runs past block 99 and fails. The
    // 2-block READ(12) from block 98 ends exactly at the last block and succeeds.
    EXPECT_EQ(Run(SCdb::Of(0x08).Set(3, 98).Set(4, 0), 512 * 256).srbStatus, 0x84) << "count 0 is 256 blocks";
    EXPECT_EQ(SenseOf(Run(Read10(0, 1).Set(1, 1), 512)), kInvalidCdb) << "RelAdr";
    EXPECT_EQ(SenseOf(Run(Read12(0, 1).Set(1, 1), 512)), kInvalidCdb) << "RelAdr";
    EXPECT_EQ(Run(Read12(98, 2), 1024).srbStatus, Nt::SRB_STATUS_SUCCESS);
}

} // namespace
} // namespace Qvt::test
