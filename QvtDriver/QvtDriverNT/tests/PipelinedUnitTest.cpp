// A unit with several requests in flight at the port: those its worker
// serves end without the port's tick, every one in the order it came and
// with its own data, and a failure ends its own request alone. A request
// handed to the worker is served by the thread that sent it when that thread
// would only wait for it, except where the worker must serve it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/SystemThread.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/tests/UnitFixture.h"
#include "QvtDriver/QvtDriverNT/tests/WaitingStates.h"

namespace Qvt::test {
namespace {

// Whether every request in `inFlight` before one that has ended has ended
// too, looked at from the last to the first (one that ends after it is looked
// at is then no false alarm); `ended` counts the leading run that has.
bool EndedInOrder(const std::vector<Nt::test::PendingSrb>& inFlight, size_t& ended)
{
    ended = 0;
    for (size_t i = inFlight.size(); i-- > 0;) {
        if (ended != 0) {
            if (!inFlight[i].Done())
                return false;
        } else if (inFlight[i].Done()) {
            ended = i + 1;
        }
    }
    return true;
}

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

// Who serves a read that start-I/O handed to the worker: the worker is held
// in a task of its own until the sender has waited, or for as long as the
// case says.
struct SServerCase {
    const char* name;
    bool bySender;
    bool deferredOpen;
    // Runs on the sender before its wait; answers what undoes it.
    std::function<std::function<void()>()> aroundWait;
};

void PrintTo(const SServerCase& serverCase, std::ostream* os)
{
    *os << serverCase.name;
}

std::function<void()> Nothing()
{
    return [] {};
}

const SServerCase kServerCases[] = {
    {"ASenderThatOnlyWaitsServesItsRequest", true, false, Nothing},
    {"ASenderWaitingAboveThePassiveLevelLeavesItToTheWorker", false, false, RaiseAbovePassiveLevel},
    {"AnImpersonatingSenderLeavesItToTheWorker", false, false, ImpersonateSelf},
    {"ADeferredOpenIsTheWorkers", false, true, Nothing},
};

class HeldWorkerTest : public UnitTest {
protected:
    // A failed case lets the worker go before the driver stops it.
    void TearDown() override
    {
        mHeld.Open();
        UnitTest::TearDown();
    }

    // Holds the unit's worker in a task of its own until opened.
    void HoldWorker()
    {
        mHeld.Close();
        ASSERT_TRUE(mUnit->QueueBlockingTask(mHeld).IsntError());
        mHeld.WaitForArrivals(1);
    }

    // It outlives the worker's pass, which ends with the driver in TearDown.
    CGate mHeld;
};

class RequestServerTest : public HeldWorkerTest, public testing::WithParamInterface<SServerCase> {};

TEST_P(RequestServerTest, ServesTheReadWithItsData)
{
    static std::atomic<Nt::PKTHREAD> openedOn{nullptr};
    openedOn = nullptr;
    const CScopedDeferredOpenStep step([](CQvtMedium&, uint32_t) {
        openedOn = Nt::KeGetCurrentThread();
        return CErrorState();
    });
    const SServerCase& serverCase = GetParam();
    CScriptedMedium* medium = Attach(64, false);
    TakeAttention();
    medium->deferInStartIo = true;
    mUnit->SetDeferredOpen(serverCase.deferredOpen);
    HoldWorker();

    Nt::PKTHREAD sender = nullptr;
    Nt::test::SrbResult result;
    std::thread sending([&] {
        sender = Nt::KeGetCurrentThread();
        Nt::test::PendingSrb read = Port().Submit(ToSrb(0, Read10(5, 2)).In(1024));
        const std::function<void()> undo = serverCase.aroundWait();
        result = read.Finish();
        undo();
    });
    if (!serverCase.bySender)
        mHeld.Open();
    sending.join();
    mHeld.Open();

    EXPECT_EQ(result.srbStatus, Nt::SRB_STATUS_SUCCESS);
    ASSERT_EQ(result.data.size(), 1024u);
    EXPECT_EQ(result.data[0], PatternByte(5, 0));
    EXPECT_EQ(result.data[1023], PatternByte(6, 511));
    const std::vector<CScriptedMedium::SCall> calls = medium->Calls();
    ASSERT_EQ(calls.size(), 2u) << "start-I/O's try, then the served one";
    EXPECT_TRUE(calls[1].workerOwned);
    EXPECT_EQ(calls[1].thread == sender, serverCase.bySender);
    EXPECT_EQ(openedOn.load() != nullptr, serverCase.deferredOpen);
    EXPECT_NE(openedOn.load(), sender);
    EXPECT_FALSE(mUnit->IsDeferredOpen());
    EXPECT_EQ(mUnit->CurrentStage(), CQvtLogicalUnit::eStage_Idle);
}

INSTANTIATE_TEST_SUITE_P(Sender, RequestServerTest, testing::ValuesIn(kServerCases),
                         [](const testing::TestParamInfo<SServerCase>& info) { return info.param.name; });

TEST_F(HeldWorkerTest, RequestsTheirSenderServesEndInTheOrderTheyCameWithTheirOwnAnswers)
{
    CScriptedMedium* medium = Attach(256, false);
    TakeAttention();
    medium->deferInStartIo = true;
    HoldWorker();

    // READ(10)s and a READ(12) of two blocks each, a TEST UNIT READY that
    // start-I/O answers and a read past the end, all sent at once while the
    // worker is held. The sender then sleeps in the kernel, and serves each
    // request as the one before it ends, while another thread watches that
    // they end in the order they came.
    constexpr uint32_t kRequests = 10;
    constexpr uint32_t kReadyAt = 3;
    constexpr uint32_t kRead12At = 5;
    constexpr uint32_t kPastTheEndAt = 7;
    std::vector<Nt::test::PendingSrb> inFlight;
    for (uint32_t i = 0; i < kRequests; ++i) {
        if (i == kReadyAt)
            inFlight.push_back(Port().Submit(ToSrb(0, kTestUnitReady)));
        else if (i == kRead12At)
            inFlight.push_back(Port().Submit(ToSrb(0, Read12(10 * i, 2)).In(1024)));
        else if (i == kPastTheEndAt)
            inFlight.push_back(Port().Submit(ToSrb(0, Read10(255, 2)).In(1024)));
        else
            inFlight.push_back(Port().Submit(ToSrb(0, Read10(10 * i, 2)).In(1024)));
    }
    // The clock stands still: the sender's wait ends when the watcher is
    // done.
    Nt::KEVENT watched;
    Nt::KeInitializeEvent(&watched, Nt::NotificationEvent, Nt::FALSE);
    std::atomic<bool> allEnded{false};
    std::atomic<bool> inOrder{true};
    std::thread watcher([&] {
        size_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!allEnded && inOrder && std::chrono::steady_clock::now() < deadline) {
            inOrder = EndedInOrder(inFlight, ended);
            allEnded = ended == inFlight.size();
        }
        Nt::KeSetEvent(&watched, 0, Nt::FALSE);
    });
    const Nt::PKTHREAD sender = Nt::KeGetCurrentThread();
    Nt::KeWaitForSingleObject(&watched, Nt::Executive, Nt::KernelMode, Nt::FALSE, nullptr);
    watcher.join();
    EXPECT_TRUE(inOrder.load()) << "a request ended before one sent earlier";
    ASSERT_TRUE(allEnded.load());
    mHeld.Open();
    std::vector<Nt::test::SrbResult> results;
    for (Nt::test::PendingSrb& pending : inFlight)
        results.push_back(pending.Finish());

    for (uint32_t i = 0; i < kRequests; ++i) {
        const Nt::test::SrbResult& result = results[i];
        if (i == kPastTheEndAt) {
            EXPECT_EQ(result.srbStatus, 0x84) << "request " << i;
            EXPECT_EQ(SenseOf(result), (SSense{5, 0x21, 0}));
            continue;
        }
        EXPECT_EQ(result.srbStatus, Nt::SRB_STATUS_SUCCESS) << "request " << i << ", sense " << SenseOf(result);
        if (i == kReadyAt)
            continue;
        ASSERT_EQ(result.data.size(), 1024u) << "request " << i;
        EXPECT_EQ(result.data[0], PatternByte(10 * i, 0)) << "request " << i;
        EXPECT_EQ(result.data[1023], PatternByte(10 * i + 1, 511)) << "request " << i;
    }
    // The sender served them, in the order they came.
    std::vector<uint32_t> served;
    for (const CScriptedMedium::SCall& call : medium->Calls()) {
        if (call.workerOwned) {
            served.push_back(call.lba);
            EXPECT_EQ(call.thread, sender) << "block " << call.lba;
        }
    }
    std::vector<uint32_t> sent;
    for (uint32_t i = 0; i < kRequests; ++i) {
        if (i != kReadyAt)
            sent.push_back(i == kPastTheEndAt ? 255 : 10 * i);
    }
    EXPECT_EQ(served, sent);
    EXPECT_EQ(mUnit->CurrentStage(), CQvtLogicalUnit::eStage_Idle);
    EXPECT_EQ(mUnit->CurrentLba(), 10 * (kRequests - 1) + 2);
}

} // namespace
} // namespace Qvt::test
