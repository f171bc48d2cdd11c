// Attaching and releasing a unit's medium on the test machine, with a clock
// that runs a thousand times as fast (the eject pauses are whole seconds):
// the sector counts a medium takes, the saved image record, the system's
// eject through the ASPI layer, a release that waits for the request still
// in service, the forced path, and the deferred open of a restored unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Platform/Kernel/CallFaults.h"
#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/CountedString.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/RegistryStore.h"
#include "QvtDriver/QvtDriverNT/tests/UnitFixture.h"

namespace Qvt::test {
namespace {

using Nt::test::SrbResult;
using Bytes = std::vector<uint8_t>;

using UnitReleaseTest = TUnitFixture<Nt::Host::EClockMode::Scaled, 1000>;

// The saved image record of unit 0/0/0, or the error of reading it.
CErrorState LoadImageInfo(Bytes& payload)
{
    // The key path is built in two steps, each tried only if the one before succeeded, so the
    // first failing step's error is what the caller gets.
    CQvtCountedString path;
    CErrorState error = path.Assign(ParametersPath()->View());
    if (error.IsntError())
        error = path.AppendAnsi("\\Device_00_00_00");
    if (error.IsError())
        return error;
    CQvtRegistryStore store(path.View());
    CArray<uint8_t, 1> blob;
    uint32_t length = 0;
    // A store that failed to open reports it through ErrorState, so LoadBlob is attempted only on
    // an open store.
    error = store.ErrorState();
    if (error.IsntError())
        error = store.LoadBlob(u"ImageInfo", blob, length);
    // The payload takes exactly the `length` bytes LoadBlob reports and is left as it was on any
    // error.
    if (error.IsntError())
        payload.assign(blob.Data(), blob.Data() + length);
    return error;
}

TEST(MediumAttach, TakesSectorCountsThatFitA32BitLastBlock)
{
    struct SCase {
        uint64_t sectors;
        int32_t error;
        uint32_t lastLba;
    };
    // The last block is sectors - 1. For example, 0x100000000 sectors give 0xFFFFFFFF, the largest
    // 32-bit LBA, and one sector more would need a 33-bit LBA and is refused. Zero sectors count
    // as a corrupt image.
    const SCase cases[] = {
        {0, eQvtError_ImageCorrupt, 0},
        {1, 0, 0},
        {0xFFFFFFFF, 0, 0xFFFFFFFE},
        {0x100000000, 0, 0xFFFFFFFF},
        {0x100000001, eQvtError_OutOfRange, 0},
    };
    Nt::test::Machine machine;
    // The factory is created once for all cases, after the machine, and destroyed at the end.
    ASSERT_TRUE(CCommonImpFactoryNT::CreateInstance().IsntError());
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.sectors);
        std::unique_ptr<CScriptedMedium> medium = CScriptedMedium::Make(1);
        ASSERT_TRUE(medium);
        std::unique_ptr<CQvtDeviceMountInfo> info = MakeMountInfo(c.sectors);
        const CErrorState error = medium->Attach(info.get(), nullptr);
        EXPECT_EQ(error.ErrorCode(), c.error);
        if (error.IsntError()) {
            // The test gives up the mount info only when the attach succeeded. After a failure the
            // unique_ptr still deletes it.
            info.release();
            EXPECT_EQ(medium->LastLba(), c.lastLba);
        } else {
            EXPECT_EQ(medium->LastLba(), 0u) << "the medium it had stays";
        }
        // A transfer that would pass the last block is refused.
        CDirectSrb srb(Read10(0, 0), 0);
        // Starting at the last LBA, one block fits and two run one block past it.
        EXPECT_EQ(medium->CheckRange(srb.Get(), medium->LastLba(), 1).IsntError(), true);
        EXPECT_EQ(medium->CheckRange(srb.Get(), medium->LastLba(), 2).ErrorCode(), eQvtError_OutOfRange);
        // Byte 12 of fixed-format sense data is the additional sense code. 0x21 is the SCSI code
        // for a logical block address out of range. A missing sense buffer yields 0 and fails the
        // check.
        EXPECT_EQ(srb.Get()->SenseInfoBuffer != nullptr ? static_cast<uint8_t*>(srb.Get()->SenseInfoBuffer)[12] : 0,
                  0x21);
    }
    CCommonImpFactoryNT::DestroyInstance();
}

TEST_F(UnitReleaseTest, TheSavedImageRecordFollowsAttachAndRelease)
{
    std::unique_ptr<CQvtDeviceMountInfo> expected = MakeMountInfo(100);
    // The expected record is the mount info's own export, sized by GetSizeForExport, so the saved
    // blob must match it byte for byte.
    Bytes exported(expected->GetSizeForExport());
    uint32_t used = 0;
    ASSERT_TRUE(expected->Export(exported.data(), static_cast<uint32_t>(exported.size()), used).IsntError());

    Attach(100, true, true);
    Bytes saved;
    ASSERT_TRUE(LoadImageInfo(saved).IsntError());
    EXPECT_EQ(saved, exported);

    // The fake ASPI eject takes the medium out at once, so the release finds the drive empty.
    mWorld->ejectUnitMedium = [](CQvtLogicalUnit* unit) {
        unit->EjectMedium(nullptr);
        return CErrorState{};
    };
    ASSERT_TRUE(mUnit->ReleaseMedium(false, false).IsntError());
    EXPECT_TRUE(LoadImageInfo(saved).IsntError()) << "kept";
    // Attaching again with the last argument false removes the record the release kept, and the
    // load then fails as a registry operation.
    Attach(100, true, false);
    EXPECT_EQ(LoadImageInfo(saved).ErrorCode(), eQvtError_RegistryOperation) << "an attach without saving deletes it";

    // A registry that refuses the write: the attach succeeds all the same.
    ASSERT_TRUE(mUnit->ReleaseMedium(false, true).IsntError());
    // Only the first SetValueKey call fails, with access denied, so the record is never written,
    // yet the medium still comes ready.
    mMachine.FailCall(Nt::Host::ECall::SetValueKey, 1, Nt::STATUS_ACCESS_DENIED);
    ASSERT_NE(Attach(100, true, true), nullptr);
    EXPECT_EQ(LoadImageInfo(saved).ErrorCode(), eQvtError_RegistryOperation);
    EXPECT_TRUE(mUnit->IsMediumReady());
}

TEST_F(UnitReleaseTest, AttachRefusesASecondMediumAndAWorkerThatDoesNotStart)
{
    // The first system thread the attach starts fails to start, so the attach fails and the unit
    // reports no medium (sense 2/3A/0).
    mMachine.FailCall(Nt::Host::ECall::CreateSystemThread, 1, Nt::STATUS_INSUFFICIENT_RESOURCES);
    std::unique_ptr<CScriptedMedium> medium = CScriptedMedium::Make(10);
    EXPECT_TRUE(mUnit->AttachMedium(medium.get(), false).IsError());
    EXPECT_EQ(mUnit->Flags() & CQvtLogicalUnit::kImageAttached, 0u);
    EXPECT_EQ(SenseOf(Run(kTestUnitReady)), (SSense{2, 0x3A, 0}));

    ASSERT_TRUE(mUnit->AttachMedium(medium.get(), false).IsntError());
    medium.release();
    std::unique_ptr<CScriptedMedium> second = CScriptedMedium::Make(10);
    // The second medium is refused while one is attached and stays owned by its unique_ptr.
    EXPECT_EQ(mUnit->AttachMedium(second.get(), false).ErrorCode(), eQvtError_InvalidArgument);
}

TEST_F(UnitReleaseTest, ReleaseAsksTheSystemToEjectAndGivesUpAfterTwoAttempts)
{
    std::atomic<bool> destroyed{false};
    Attach()->destroyed = &destroyed;
    Run(kTestUnitReady);

    // Removal prevented: the control eject and the release are refused, and
    // so is START STOP's eject.
    Run(SCdb::Of(0x1E).Set(4, 1));
    Run(SCdb::Of(0x1E).Set(4, 1));
    EXPECT_EQ(mUnit->EjectThroughSystem(false).ErrorCode(), eQvtError_MediumEjectFailed);
    EXPECT_EQ(mUnit->ReleaseMedium(false, true).ErrorCode(), eQvtError_MediumEjectFailed);
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x1B).Set(4, 0x02))), (SSense{5, 0x53, 2}));
    EXPECT_TRUE(mWorld->ejectRequests.empty());
    Run(SCdb::Of(0x1E).Set(4, 0));
    Run(SCdb::Of(0x1E).Set(4, 0));
    // Three allows after two prevents: the third finds the count at 0 and leaves it there.
    Run(SCdb::Of(0x1E).Set(4, 0));
    EXPECT_EQ(mUnit->PreventCount(), 0u) << "never below 0";

    // The system keeps using the drive: three eject requests per attempt.
    EXPECT_EQ(mUnit->ReleaseMedium(false, true).ErrorCode(), eQvtError_EjectFailed);
    EXPECT_EQ(mWorld->ejectRequests.size(), 6u);
    EXPECT_TRUE(mUnit->IsMediumReady());

    // An eject request that fails: its error.
    mWorld->ejectUnitMedium = [](CQvtLogicalUnit*) { return CErrorState(eQvtError_DriverIop, 0xC0000010); };
    // A failing eject request ends the release with that request's code and system status, and the
    // medium is not destroyed.
    const CErrorState failed = mUnit->ReleaseMedium(false, true);
    EXPECT_EQ(failed.ErrorCode(), eQvtError_DriverIop);
    EXPECT_EQ(failed.SystemError(), 0xC0000010u);
    EXPECT_FALSE(destroyed);

    // The system ejects it.
    mWorld->ejectUnitMedium = [](CQvtLogicalUnit* unit) {
        unit->EjectMedium(nullptr);
        return CErrorState{};
    };
    mWorld->ejectRequests.clear();
    EXPECT_TRUE(mUnit->ReleaseMedium(false, true).IsntError());
    EXPECT_EQ(mWorld->ejectRequests.size(), 1u);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(mUnit->Flags() & (CQvtLogicalUnit::kMediumInDrive | CQvtLogicalUnit::kImageAttached), 0u);
    // 0x4A is GET EVENT STATUS NOTIFICATION, polled, for the media event class (0x10). Event code
    // 1 in byte 4 is an eject request.
    EXPECT_EQ(Run(SCdb::Of(0x4A).Set(1, 1).Set(4, 0x10).SetBE16(7, 8), 8).data[4], 1) << "eject request event";
    EXPECT_TRUE(mUnit->ReleaseMedium(false, true).IsntError()) << "nothing attached";
}

TEST_F(UnitReleaseTest, ReleaseWaitsForTheRequestInServiceBeforeTheMediumGoes)
{
    std::atomic<bool> destroyed{false};
    CScriptedMedium* medium = Attach();
    medium->destroyed = &destroyed;
    Run(kTestUnitReady);
    // With the medium deferring to the worker and its gate closed, the 4-block READ(10) stays
    // inside the medium. WaitForArrivals makes sure it has arrived before the release starts.
    medium->deferInStartIo = true;
    medium->gate.Close();
    Nt::test::PendingSrb held = Port().Submit(ToSrb(0, Read10(0, 4)).In(2048));
    medium->gate.WaitForArrivals(1);

    mWorld->ejectUnitMedium = [](CQvtLogicalUnit* unit) {
        unit->EjectMedium(nullptr);
        return CErrorState{};
    };
    std::future<CErrorState> release = std::async(std::launch::async, [this] { return mUnit->ReleaseMedium(false, true); });
    // On the scaled clock 100 ms is long. The release still blocking shows it waits for the
    // request in service.
    EXPECT_EQ(release.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_FALSE(destroyed) << "the medium stays while the request reads it";

    medium->gate.Open();
    const SrbResult result = held.Finish();
    EXPECT_EQ(result.srbStatus, Nt::SRB_STATUS_SUCCESS);
    // Byte 2047 is the last byte of the fourth 512-byte block: 3 × 512 + 511.
    EXPECT_EQ(result.data[2047], PatternByte(3, 511));
    EXPECT_TRUE(release.get().IsntError());
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(SenseOf(Run(Read10(0, 1), 512)), (SSense{2, 0x3A, 0}));
}

TEST_F(UnitReleaseTest, AForcedReleaseTakesTheMediumOutOfADriveTheSystemKeeps)
{
    std::atomic<bool> destroyed{false};
    Attach()->destroyed = &destroyed;
    Run(kTestUnitReady);
    EXPECT_TRUE(mUnit->ReleaseMedium(true, false).IsntError());
    // A forced release makes a single attempt of three eject requests and then takes the medium
    // out itself.
    EXPECT_EQ(mWorld->ejectRequests.size(), 3u) << "one attempt, then the force";
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(mUnit->Flags() & (CQvtLogicalUnit::kMediumInDrive | CQvtLogicalUnit::kImageAttached), 0u);

    // LoadMedium closes the tray again; no attention without an image.
    EXPECT_TRUE(mUnit->LoadMedium().IsntError());
    EXPECT_EQ(mUnit->Flags() & CQvtLogicalUnit::kMediumInDrive, CQvtLogicalUnit::kMediumInDrive);
    EXPECT_EQ(mUnit->Flags() & CQvtLogicalUnit::kUnitAttention, 0u);
}

TEST_F(UnitTest, ARestoredUnitOpensItsFilesAtTheFirstRequestAsItsSender)
{
    // The open step is a captureless lambda, so its state lives in statics, reset before each use.
    static std::atomic<uint32_t> opens{0};
    static std::atomic<uint32_t> requester{0};
    static std::atomic<bool> succeed{false};
    opens = 0;
    succeed = false;
    const CScopedDeferredOpenStep step([](CQvtMedium&, uint32_t processId) {
        ++opens;
        requester = processId;
        return succeed ? CErrorState{} : CErrorState(eQvtError_FileOperation, 2);
    });

    CScriptedMedium* medium = Attach(100, false);
    medium->deferInStartIo = true; // a file disk is served by the worker
    Run(kTestUnitReady);
    mUnit->SetDeferredOpen(true);

    // The open fails: NOT READY with a unit attention (once within the
    // throttle), and the next request tries again.
    for (int i = 0; i < 2; ++i) {
        const SrbResult result = Port().Execute(ToSrb(0, Read10(0, 1)).In(512).From(Nt::test::Machine::kProcessId));
        EXPECT_EQ(SenseOf(result), (SSense{2, 0x3A, 0}));
        EXPECT_EQ(opens, static_cast<uint32_t>(i + 1));
        EXPECT_EQ(requester, Nt::test::Machine::kProcessId);
        EXPECT_TRUE(mUnit->IsDeferredOpen());
        EXPECT_EQ(SenseOf(Run(kTestUnitReady)), i == 0 ? (SSense{6, 0x28, 0}) : (SSense{0xFF, 0xFF, 0xFF}));
    }

    succeed = true;
    // The third open succeeds and the read is served: byte 0 of block 7 carries its pattern.
    const SrbResult read = Run(Read10(7, 1), 512);
    EXPECT_EQ(read.srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(read.data[0], PatternByte(7, 0));
    EXPECT_FALSE(mUnit->IsDeferredOpen());
    EXPECT_EQ(Run(Read10(8, 1), 512).srbStatus, Nt::SRB_STATUS_SUCCESS);
    // The read of block 8 does not open again, so the count stays at 3.
    EXPECT_EQ(opens, 3u) << "opened once";
    const std::vector<CScriptedMedium::SCall> calls = medium->Calls();
    // Only the two successful reads reached the medium on the worker.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.workerOwned; }), 2)
        << "the requests whose open failed never reached the medium in the worker";
}

TEST_F(UnitTest, ACdUnitWhoseDeferredOpenFailsIsBecomingReady)
{
    std::unique_ptr<CScriptedMedium> medium = CScriptedMedium::Make(100, false);
    medium->deferInStartIo = true;
    // The unit takes the medium on a successful attach, so the unique_ptr gives it up.
    ASSERT_TRUE(mCdUnit->AttachMedium(medium.get(), false).IsntError());
    medium.release();
    Run(kTestUnitReady, 0, 1);
    mCdUnit->SetDeferredOpen(true);
    // On the CD unit (the last argument selects it) a failed deferred open answers 2/04/1,
    // becoming ready, rather than medium not present.
    const SrbResult result = Run(Read10(0, 1), 2048, 1);
    EXPECT_EQ(SenseOf(result), (SSense{2, 0x04, 1}));
    EXPECT_EQ(SenseOf(Run(kTestUnitReady, 0, 1)), (SSense{6, 0x28, 0}));
}

TEST_F(UnitReleaseTest, TheDriveLetterComesFromTheAspiLayer)
{
    uint8_t letter = 0;
    // Without an ASPI callback the letter cannot be had. With one, the unit passes itself and
    // returns the callback's letter.
    EXPECT_EQ(mUnit->GetDriveLetterInfo(letter).ErrorCode(), eQvtError_FeatureUnavailable);
    mWorld->getUnitDriveLetter = [this](CQvtLogicalUnit* unit, uint8_t& out) {
        EXPECT_EQ(unit, mUnit);
        out = 'K';
        return CErrorState{};
    };
    EXPECT_TRUE(mUnit->GetDriveLetterInfo(letter).IsntError());
    EXPECT_EQ(letter, 'K');
}

} // namespace
} // namespace Qvt::test
