// A unit with several requests in flight at the port: those its worker
// serves end without the port's tick, every one in the order it came and
// with its own data, and a failure ends its own request alone.
#include <gtest/gtest.h>

#include <vector>

#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/tests/UnitFixture.h"

namespace Qvt::test {
namespace {

TEST_F(UnitTest, RequestsInFlightEndInTheOrderTheyCameWithTheirOwnData)
{
    CScriptedMedium* medium = Attach(256);
    TakeAttention();
    medium->deferInStartIo = true;
    medium->gate.Close();

    // Reads of two blocks each, which the worker serves, and among them a
    // TEST UNIT READY, which start-I/O answers; the clock stands still.
    constexpr uint32_t kRequests = 8;
    constexpr uint32_t kReadyAt = 4;
    std::vector<Nt::test::PendingSrb> inFlight;
    for (uint32_t i = 0; i < kRequests; ++i) {
        inFlight.push_back(i == kReadyAt ? Port().Submit(ToSrb(0, SCdb::Of(0x00)))
                                         : Port().Submit(ToSrb(0, Read10(10 * i, 2)).In(1024)));
    }
    medium->gate.WaitForArrivals(1);
    medium->gate.Open();

    // Whatever has ended is always a run from the first: looked at from the
    // last to the first, once one has ended every one before it has.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (bool all = false; !all && std::chrono::steady_clock::now() < deadline;) {
        constexpr auto kLast = static_cast<int32_t>(kRequests) - 1;
        int32_t ended = -1;
        for (int32_t i = kLast; i >= 0; --i) {
            if (ended >= 0) {
                ASSERT_TRUE(inFlight[i].Done()) << "request " << ended << " ended before request " << i;
            } else if (inFlight[i].Done()) {
                ended = i;
            }
        }
        all = ended == kLast;
    }
    for (uint32_t i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(inFlight[i].Done()) << "request " << i;
        const Nt::test::SrbResult result = inFlight[i].Finish();
        EXPECT_EQ(result.srbStatus, Nt::SRB_STATUS_SUCCESS) << "request " << i;
        if (i == kReadyAt)
            continue;
        ASSERT_EQ(result.data.size(), 1024u) << "request " << i;
        EXPECT_EQ(result.data[0], PatternByte(10 * i, 0)) << "request " << i;
        EXPECT_EQ(result.data[1023], PatternByte(10 * i + 1, 511)) << "request " << i;
    }

    // Each read tried start-I/O first, then went to the worker, in turn.
    const std::vector<CScriptedMedium::SCall> calls = medium->Calls();
    ASSERT_EQ(calls.size(), 2 * (kRequests - 1));
    size_t at = 0;
    for (uint32_t i = 0; i < kRequests; ++i) {
        for (uint32_t pass = 0; i != kReadyAt && pass < 2; ++pass, ++at) {
            EXPECT_EQ(calls[at].lba, 10 * i) << "call " << at;
            EXPECT_EQ(calls[at].workerOwned, pass == 1) << "call " << at;
        }
    }
    EXPECT_EQ(mUnit->CurrentStage(), CQvtLogicalUnit::eStage_Idle);
    EXPECT_EQ(CQvtTimerList::Instance()->Count(), 1u) << "the unit's node has left, the adapter's stays";
    EXPECT_EQ(mUnit->CurrentLba(), 10 * (kRequests - 1) + 2);
}

TEST_F(UnitTest, AFailureInTheWorkerEndsItsRequestAloneAndTheNextGoesOn)
{
    CScriptedMedium* medium = Attach(16);
    TakeAttention();
    medium->deferInStartIo = true;
    medium->gate.Close();
    Nt::test::PendingSrb first = Port().Submit(ToSrb(0, Read10(0, 1)).In(512));
    Nt::test::PendingSrb outside = Port().Submit(ToSrb(0, Read10(15, 2)).In(1024));
    Nt::test::PendingSrb last = Port().Submit(ToSrb(0, Read10(15, 1)).In(512));
    medium->gate.WaitForArrivals(1);
    medium->gate.Open();

    ASSERT_TRUE(WaitUntilDone(last));
    EXPECT_EQ(first.Finish().srbStatus, Nt::SRB_STATUS_SUCCESS);
    const Nt::test::SrbResult refused = outside.Finish();
    EXPECT_EQ(refused.srbStatus, 0x84);
    EXPECT_EQ(SenseOf(refused), (SSense{5, 0x21, 0}));
    const Nt::test::SrbResult read = last.Finish();
    EXPECT_EQ(read.srbStatus, Nt::SRB_STATUS_SUCCESS);
    ASSERT_EQ(read.data.size(), 512u);
    EXPECT_EQ(read.data[0], PatternByte(15, 0));
}

} // namespace
} // namespace Qvt::test
